// The TERM fingerprint (0x5445524D): clearing the terminal's screen and moving its cursor, by
// the terminal's own control sequences. Built only with ncurses, whose terminfo describes the
// terminal.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* TERM_letters = "CDGHLSU";

void semantics_TERM(ip* p, int flag);
// Whether standard output is a terminal that terminfo describes and that can place its cursor
// (and the debugger of -d does not hold it).
bool TERM_available(const ip* p);

}  // namespace ZELK_CELL_NAMESPACE
