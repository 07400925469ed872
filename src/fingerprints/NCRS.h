// The NCRS fingerprint (0x4E435253): a curses screen on the terminal, through ncurses. Built only
// with ncurses.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* NCRS_letters = "BCEGIKMNPRSU";

void semantics_NCRS(ip* p, int flag);
// Whether standard input and output are terminals (and the debugger of -d does not hold them).
bool NCRS_available(const ip* p);

}  // namespace ZELK_CELL_NAMESPACE
