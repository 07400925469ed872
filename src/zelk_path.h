// The compiled engine: runs the IP on paths, straight lines of instructions compiled from the
// cells the IP runs through, with the general run loop as the fallback for everything a path
// does not serve. Both engines give the same run, tick for tick.
#pragma once

struct ip;

#ifndef ZELK_COMPILED
#define ZELK_COMPILED 1
#endif

// Which engine run_ip uses, process-wide: the compiled one (when it can serve the run's
// settings) or the general loop alone. A build with ZELK_COMPILED=0 starts with the general one.
inline bool use_compiled_paths = ZELK_COMPILED;

// Whether the compiled engine serves a run with the current option flags: not under the tracer,
// -F, or -93 with -w.
bool path_engine_serves();

// Runs the IP on compiled paths until it halts (or, counting ticks, until `tick_limit`).
void path_run(ip* p);
