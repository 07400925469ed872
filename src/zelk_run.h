// The run: chooses the engine for the run's settings and runs the IP on it until it halts. The
// program's `main` calls it; so do the fuzz targets and the tests. The engines below it (the
// compiled engine, zelk_path.h, and the general loop, zelk_loop.h) never call back up.
#pragma once

#include "cell.h"
#include "flags.h"

inline namespace ZELK_CELL_NAMESPACE {

struct ip;

// Runs the IP until it halts or its run's tick limit is reached (the IP has then run
// `tick_limit` ticks and is not halted): on the compiled engine when it may serve the run, else
// on the general loop. The ticks run are added to the run's count (run_record.h).
void run_ip(ip* p);

}  // namespace ZELK_CELL_NAMESPACE
