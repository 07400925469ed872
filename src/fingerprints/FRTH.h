// The FRTH fingerprint (0x46525448): Forth's stack words DEPTH, ROLL, OVER, PICK and ROT.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* FRTH_letters = "DLOPR";

void semantics_FRTH(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
