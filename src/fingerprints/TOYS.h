// The TOYS fingerprint (0x544F5953): twenty-six small conveniences, from pushing copies and
// shifting bits to copying, moving and filling boxes of funge-space.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* TOYS_letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

void semantics_TOYS(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
