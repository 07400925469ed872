// The SETS fingerprint (0x53455453): finite sets of cells kept on the stack.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* SETS_letters = "ACDGIMPRSUWXZ";

void semantics_SETS(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
