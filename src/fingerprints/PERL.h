// The PERL fingerprint (0x5045524C): Perl code evaluated by the perl found on PATH, its value
// pushed as a string or as a number.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* PERL_letters = "EIS";

void semantics_PERL(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
