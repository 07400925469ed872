// The MODE fingerprint (0x4D4F4445): the IP's hover, invert, queue and switch modes.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* MODE_letters = "HIQS";

void semantics_MODE(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
