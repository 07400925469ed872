// The debugger's capture of what the program writes: while the screen is the debugger's,
// standard output and standard error, where they are the terminal, go into a pipe that a thread
// of their own empties into a buffer, which the output panel shows. Standard output that is not
// the terminal goes into a pipe of its own, whose bytes the thread keeps in the buffer too and
// writes on where standard output went: the panel mirrors it. Standard error that is not the
// terminal is left alone.
#pragma once

#include <cstdint>
#include <string>
#include "cell.h"

inline namespace ZELK_CELL_NAMESPACE {

// Starts capturing. False when a pipe cannot be made (nothing is captured then).
bool capture_start();

// Whether standard output is the terminal, and so shown only in the panel until the end.
bool capture_stdout_to_terminal();

// The last of what was captured (at most 64 KiB), a backspace taking back the character before
// it; and a count that grows whenever that text changes.
std::string capture_text();
std::uint64_t capture_changes();

// Gives the standard streams back and stops the thread, once it has taken everything written
// up to now.
void capture_stop();

}  // namespace ZELK_CELL_NAMESPACE
