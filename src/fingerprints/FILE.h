// The FILE fingerprint (0x46494C45): files opened, read, written, sought in and deleted, through
// handles that all the IPs of a run share.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* FILE_letters = "CDGLOPRSW";

void semantics_FILE(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
