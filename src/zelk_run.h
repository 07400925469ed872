// The run: chooses the engine for the run's settings and runs the IP on it until it halts. The
// program's `main` calls it; so do the fuzz targets and the tests. The engines below it (the
// compiled engine, zelk_path.h, and the general loop, zelk_loop.h) never call back up.
#pragma once

#include "cell.h"
#include "flags.h"

inline namespace ZELK_CELL_NAMESPACE {

struct ip;

// The ticks run so far, and a limit after which a run stops as if the IP had halted (0: no
// limit): --max-ticks, or the fuzz targets' bound. The ticks are counted under a limit, and
// always in a build with ZELK_COUNT_TICKS (benchmarks, fuzzing).
inline long long ticks = 0;
inline long long tick_limit = 0;

// Runs the IP until it halts or the tick limit is reached (the IP has then run `tick_limit` ticks
// and is not halted): on the compiled engine when it may serve the run, else on the general loop.
void run_ip(ip* p);

}  // namespace ZELK_CELL_NAMESPACE
