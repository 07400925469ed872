// The compiled engine: runs the IP on paths, straight lines of instructions compiled from the
// cells the IP runs through, and leaves everything a path does not serve to the general loop
// (zelk_loop.h), the only engine it calls. Both engines give the same run, tick for tick. It
// serves runs with no tracer, breakpoint or -F, and under -93 not with -w (zelk_run.cpp decides).
#pragma once

#include "cell.h"

inline namespace ZELK_CELL_NAMESPACE {

struct ip;

// Runs the IP on compiled paths until it halts or `ticks` ticks have run, and returns the ticks
// left of them; with `ticks` loop_unbounded (zelk_loop.h) nothing is counted.
long long path_run(ip* p, long long ticks);

#ifdef ZELK_COUNT_TICKS
// The work of compiling and watching paths done by every path_run so far, in the steps of the
// engine's budget: cells walked, operations compiled and entries of what paths rely on.
long long path_work();
#endif

}  // namespace ZELK_CELL_NAMESPACE
