// The MODU fingerprint (0x4D4F4455): three remainders that differ for negative operands.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* MODU_letters = "MRU";

void semantics_MODU(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
