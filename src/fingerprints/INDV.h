// The INDV fingerprint (0x494E4456, and under its old name PNTR 0x504E5452): cells and vectors
// reached through a pointer stored in funge-space.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* INDV_letters = "GPVW";

void semantics_INDV(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
