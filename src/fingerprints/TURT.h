// The TURT fingerprint (0x54555254): a drawing turtle, one for the whole run, whose drawing `I`
// writes as an SVG picture.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* TURT_letters = "ABCDEFHILNPQRTU";

void semantics_TURT(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
