// The debugger's capture of what the program writes to the terminal: while the screen is the
// debugger's, standard output and standard error, where they are the terminal, go into a pipe
// that a thread of their own empties into a buffer, which the output panel shows. A standard
// stream that is not the terminal is left alone.
#pragma once

#include <cstdint>
#include <string>
#include "cell.h"

inline namespace ZELK_CELL_NAMESPACE {

// Starts capturing the standard streams that are the terminal. False when the pipe cannot be
// made (nothing is captured then).
bool capture_start();

// Whether standard output goes into the capture.
bool capture_has_stdout();

// The last of what was captured (at most 64 KiB), a backspace taking back the character before
// it; and a count that grows whenever that text changes.
std::string capture_text();
std::uint64_t capture_changes();

// Gives the standard streams back and stops the thread, once it has taken everything written
// up to now.
void capture_stop();

}  // namespace ZELK_CELL_NAMESPACE
