// The MVRS fingerprint (0x4D565253): several funge-spaces, the universes, each with a name, and
// IPs that move between them.
#pragma once

#include <vector>

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr cell MVRS_id = 0x4D565253;
inline constexpr const char* MVRS_letters = "BCFGJNP";

// The name of the universe the program is loaded into.
inline constexpr const char* mvrs_first_universe_name = "origin";

void semantics_MVRS(ip* p, int flag);
// MVRS does not load in a run that TRDS drives, whose start again would have to take the universes
// back; and its load makes the universes, so that TRDS does not load after it.
bool MVRS_available(const ip* p);

// The funge-spaces of the universes B made in the run, in the order made; none before MVRS is used.
std::vector<const bfspace*> mvrs_made_universes(const run_record& run);

}  // namespace ZELK_CELL_NAMESPACE
