// ncurses for the debugger's files. curses.h declares a function `trace` (ncurses' own debug
// log, never called here), which would clash with the tracer's flag of that name in flags.h, so
// its declaration is renamed on the way in.
#pragma once

#define trace ncurses_trace
#include <curses.h>
#include <termcap.h>
#undef trace
