// The SUBR fingerprint (0x53554252): subroutine call, jump and return, with the return address
// on the stack.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* SUBR_letters = "ACJOR";

void semantics_SUBR(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
