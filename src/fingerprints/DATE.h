// The DATE fingerprint (0x44415445): calendar arithmetic on Julian day numbers.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* DATE_letters = "ACDJTWY";

void semantics_DATE(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
