// The FIXP fingerprint (0x46495850): integer maths. Bitwise operations, trigonometry in degrees
// with arguments and results scaled by 10000, powers, square roots, random numbers.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* FIXP_letters = "ABCDIJNOPQRSTUVX";

void semantics_FIXP(ip* p, int flag);
void fpi_fixp(ip* p);

}  // namespace ZELK_CELL_NAMESPACE
