// Process-wide option flags, set by the switch scan at start-up, and the command line that `y`
// reports. Any module may read them; only `trace` changes during the run (the tracer and the
// breakpoint set and clear it).
#pragma once

inline int fast = 1;       // 0 under -F: motion writes " \b" for every cell it passes over
inline int warn = 0;       // -w: print warnings
inline int trace = 0;      // -t, or set at the breakpoint: the tracer runs before each instruction
inline int trace_log = 0;  // -T: a line on standard error for every tick (zelk_tracelog.cpp)
inline int script = 0;     // -s: start on the first row that does not begin with #
inline int b93 = 0;        // -93: Befunge-93 mode
inline int une = 0;        // -u: warn when the source has more than one row
inline int sandbox = 0;    // -S: `=`, `i` and `o` reflect without touching the system
inline int fungeprog_arg = -1;  // index of the source file argument in global_argv
inline int global_argc = 0;
inline char** global_argv = nullptr;
