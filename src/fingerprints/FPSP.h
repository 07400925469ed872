// The FPSP fingerprint (0x46505350): single-precision floating point: a binary32 in each cell
// (floating.h).
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* FPSP_letters = "ABCDEFGHIKLMNPQRSTVXY";

void semantics_FPSP(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
