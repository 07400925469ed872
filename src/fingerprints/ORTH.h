// The ORTH fingerprint (0x4F525448): the instructions of Orthogonal that Funge-98 lacks.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* ORTH_letters = "AEGOPSVWXYZ";

void semantics_ORTH(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
