// The HRTI fingerprint (0x48525449): a microsecond timer, with one mark for each IP.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* HRTI_letters = "EGMST";

void semantics_HRTI(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
