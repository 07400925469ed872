// Process-wide state of the driver: the option flags set by the switch scan, the tracer's
// breakpoint, and the command line that `y` reports. Written at start-up; only `trace`, `bpt`,
// `bx` and `by` change during the run.
#pragma once

#include "cell.h"

struct ip;

inline int fast = 1;    // 0 under -F: motion writes " \b" for every cell it passes over
inline int warn = 0;    // -w: print warnings
inline int trace = 0;   // -t, or set at the breakpoint: the tracer runs before each instruction
inline int script = 0;  // -s: start on the first row that does not begin with #
inline int b93 = 0;     // -93: Befunge-93 mode
inline int une = 0;     // -u: warn when the source has more than one row
inline int bpt = 0;     // a breakpoint is armed at (bx, by)
inline cell bx = 0;
inline cell by = 0;
inline int fungeprog_arg = -1;  // index of the source file argument in global_argv
inline int global_argc = 0;
inline char** global_argv = nullptr;

// Built with ZELK_COUNT_TICKS only (benchmarks, fuzzing): the ticks run so far, and a limit
// after which the run loop stops as if the IP had halted (0: no limit).
inline long long ticks = 0;
inline long long tick_limit = 0;

// The run loop: moves the IP and executes instruction after instruction until it halts (or,
// counting ticks, until `tick_limit`). The program's `main` calls it; so do the fuzz targets.
void run_ip(ip* p);

// The interactive tracer: shows the IP's state and takes commands until S, R or Q.
void perform_trace(ip* p);
