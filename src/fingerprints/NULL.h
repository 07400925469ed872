// The NULL fingerprint (0x4E554C4C): every letter A-Z reflects.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* NULL_letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

void semantics_NULL(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
