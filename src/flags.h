// Process-wide option flags, set by the switch scan at start-up, and the command line that `y`
// reports. Any module may read them; only `trace` changes during the run (the tracer and the
// breakpoint set and clear it). They are the same for both widths of cell, so they lie outside
// the interpreter's namespaces.
#pragma once

#include <cstdio>

#ifndef ZELK_COMPILED
#define ZELK_COMPILED 1
#endif

inline int fast = 1;       // 0 under -F: motion writes " \b" for every cell it passes over
inline int warn = 0;       // -w: print warnings
inline int trace = 0;      // -t, or set at the breakpoint: the tracer runs before each instruction
inline int trace_log = 0;  // -T: a line on standard error for every tick (zelk_tracelog.cpp)
inline int debug = 0;      // -d: the visual debugger watches every tick (zelk_debug.cpp)
inline int script = 0;     // -s: start on the first row that does not begin with #
inline int b93 = 0;        // -93: Befunge-93 mode
inline int une = 0;        // -u: warn when the source has more than one row
inline int sandbox = 0;    // -S: `=`, `i` and `o` reflect without touching the system
inline int fungeprog_arg = -1;  // index of the source file argument in global_argv
inline int global_argc = 0;
inline char** global_argv = nullptr;
inline int wide = 0;   // -64: 64-bit cells
inline int torus = 0;  // --torus (with -93): funge-space is Befunge-93's 80 x 25 torus
// -X: extended Funge-98, with concurrent IPs (`t`) and the whole fingerprint library. Without it
// `t` reflects and only NULL and ROMA load.
inline int extended = 0;

// Whether the run may use the compiled engine (--general-loop clears it). A build with
// ZELK_COMPILED=0 starts with it clear.
inline bool use_compiled_paths = ZELK_COMPILED;
// Whether the compiled engine runs hot paths as machine code, in a build that makes it
// (--engine=paths clears it, --engine=jit sets it).
#ifndef ZELK_NATIVE_DEFAULT
#define ZELK_NATIVE_DEFAULT 0
#endif
inline bool use_native_code = ZELK_NATIVE_DEFAULT;

// For developers and tests: where the compiled engine writes each path it compiles, as one line
// "x,y direction: operation operation ..." (the entry, then the operations by name: "push",
// "imm:add" for a member of a family of fused arithmetic, "general" for a cell left to the general
// loop). Null, the default: nothing is written. --dump-paths sets it to standard error.
inline std::FILE* path_dump = nullptr;
