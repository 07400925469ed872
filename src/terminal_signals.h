// Giving a terminal back when a signal ends zelk: whoever takes the terminal over (the debugger
// of -d, the NCRS fingerprint's curses screen) hands over, once it holds the terminal, the bytes
// that give the terminal its normal screen back and the modes it had; a signal that would end
// zelk (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGPIPE) then writes those bytes, puts the
// modes back and ends zelk by that signal, so that the shell sees how zelk ended. No curses here.
#pragma once

#include <termios.h>

#include <cstddef>

#include "cell.h"

inline namespace ZELK_CELL_NAMESPACE {

// Appends `text` to what the signals write; ignored once the buffer is full.
void terminal_signals_add(const char* text);
// Catches the ending signals for the terminal on `fd`, whose modes before the take-over were
// `modes`. A signal that zelk was started with ignored stays ignored.
void terminal_signals_catch(int fd, const termios& modes);
// Gives each signal back what it had, and forgets the bytes.
void terminal_signals_release();

}  // namespace ZELK_CELL_NAMESPACE
