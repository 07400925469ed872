// The REXP fingerprint (0x52455850): POSIX regular expressions, basic or extended, compiled once
// and matched against strings, the match and its groups pushed as strings.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* REXP_letters = "CEF";

void semantics_REXP(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
