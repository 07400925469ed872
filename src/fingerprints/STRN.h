// The STRN fingerprint (0x5354524E): 0"gnirts" strings on the stack, in funge-space, on
// standard input and output.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* STRN_letters = "ACDFGILMNPRSV";

void semantics_STRN(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
