// The FPDP fingerprint (0x46504450): double-precision floating point: a binary64 in two cells
// (floating.h).
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* FPDP_letters = "ABCDEFGHIKLMNPQRSTVXY";

void semantics_FPDP(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
