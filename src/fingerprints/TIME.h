// The TIME fingerprint (0x54494D45): the calendar clock, in local time or UTC.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* TIME_letters = "DFGHLMOSWY";

void semantics_TIME(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
