// The IIPC fingerprint (0x49495043): IPs of one run read and write each other's stacks by the
// ids that `y` reports, and an IP can sleep until another changes its stack.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* IIPC_letters = "ADGILP";

void semantics_IIPC(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
