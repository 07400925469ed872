// The interactive tracer: before an instruction it shows the IP's state and takes commands on
// the console, and it keeps the one breakpoint that the run loop watches for.
#pragma once

#include "cell.h"

inline namespace ZELK_CELL_NAMESPACE {

struct ip;

inline int bpt = 0;  // a breakpoint is armed at (bx, by)
inline cell bx = 0;
inline cell by = 0;

// Shows the IP's state and takes commands until S, R or Q (or the end of standard input).
void perform_trace(ip* p);

}  // namespace ZELK_CELL_NAMESPACE
