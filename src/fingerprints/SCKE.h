// The SCKE fingerprint (0x53434B45): host names to SOCK's addresses, and whether a SOCK socket
// has data waiting.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* SCKE_letters = "HP";

void semantics_SCKE(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
