// The REFC fingerprint (0x52454643): a vector stored under one scalar, its reference.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* REFC_letters = "DR";

void semantics_REFC(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
