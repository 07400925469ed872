// The CPLI fingerprint (0x43504C49): complex numbers with integer parts, the real part below and
// the imaginary part on top.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* CPLI_letters = "ADMOSV";

void semantics_CPLI(ip* p, int flag);
void fpi_cpli(ip* p);

}  // namespace ZELK_CELL_NAMESPACE
