// The LONG fingerprint (0x4C4F4E47): integers of two cells, twice the cell's width (64 bits, or
// 128 with 64-bit cells), the high cell below and the low cell, a raw bit pattern, on top.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* LONG_letters = "ABDELMNOPRSZ";

void semantics_LONG(ip* p, int flag);
void fpi_long(ip* p);

}  // namespace ZELK_CELL_NAMESPACE
