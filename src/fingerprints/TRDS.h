// The TRDS fingerprint (0x54524453): every IP has a tardis that takes it to another time, place
// and delta. A journey into the past runs the run again from its start, so start-up keeps that
// start, and the run is TRDS's to drive from the first load of TRDS on.
#pragma once

#include <string>

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

struct run_record;

inline constexpr const char* TRDS_letters = "CDEGIJPRSTUV";

void semantics_TRDS(ip* p, int flag);
// TRDS loads where the run has kept its start, and not under the debugger, whose steps back and
// look at every tick cannot follow a run that starts again.
// Nor where MVRS has been loaded: a run that starts again would have to take its universes back.
bool TRDS_available(const ip* p);
// Whether TRDS drives the run, or is about to: MVRS does not load then.
bool trds_drives(const run_record* run);

// Start-up, under -X: keeps how the run begins, the source file's bytes as loaded and the first
// IP before its first tick, and from then on the input the run reads. Keeps nothing when that
// does not fit within the memory limit.
void trds_keep_start(run_record* run, const ip* first, std::string source);

// Whether an IP has loaded TRDS in a run that the engines ran: the engines have stopped, and
// trds_run runs the run again, from its start, to its end; it returns as run_ip does.
bool trds_takes_over(const run_record* run);
ip* trds_run(run_record* run);

}  // namespace ZELK_CELL_NAMESPACE
