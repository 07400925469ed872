// The ROMA fingerprint (0x524F4D41): the Roman-numeral letters push their values.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* ROMA_letters = "CDILMVX";

void semantics_ROMA(ip* p, int flag);
void fpi_roman(ip* p);

}  // namespace ZELK_CELL_NAMESPACE
