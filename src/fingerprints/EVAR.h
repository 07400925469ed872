// The EVAR fingerprint (0x45564152): the process's environment variables read, counted, listed
// and set.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* EVAR_letters = "GNPV";

void semantics_EVAR(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
