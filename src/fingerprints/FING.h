// The FING fingerprint (0x46494E47): operations on the letters' own stacks of meanings.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* FING_letters = "XYZ";

void semantics_FING(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
