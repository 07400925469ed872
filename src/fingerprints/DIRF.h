// The DIRF fingerprint (0x44495246): the working directory changed, and directories made and
// removed.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* DIRF_letters = "CMR";

void semantics_DIRF(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
