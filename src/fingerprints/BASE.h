// The BASE fingerprint (0x42415345): numbers written and read in bases 1 to 36.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* BASE_letters = "BHINO";

void semantics_BASE(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
