// The JSTR fingerprint (0x4A535452): n cells read from or written to funge-space along any
// delta.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* JSTR_letters = "GP";

void semantics_JSTR(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
