// What the fuzz targets that run programs share: the interpreter set up once (a capped `k`, the
// command line `y` reports), a fresh record for each input's run (no files, no commands, a tick
// limit), the input loaded as a source, a growing IP, and the process-wide state put back before
// each run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cell.h"
#include "run_record.h"

// Built once for each width of cell, as the interpreter is.
inline namespace ZELK_CELL_NAMESPACE {

struct bfspace;
struct ip;

// Once, before the first run: `k` is capped, and the command line is "zelk fuzz.b98". The
// instruction table as it is now is the one every run starts from.
void harness_setup();

// The record of a new run, for one input: `i` and `o` cannot open files, `=` runs no command,
// and the run stops at the tick limit.
run_record harness_fresh_run();

// Loads `bytes` at the origin with flags 0, as zelk loads its source; no bytes leave it empty.
void harness_load_source(bfspace* space, const std::uint8_t* bytes, std::size_t size);

// An IP of the run on `space` with growing cell stacks, as zelk has by default, within the
// harness's small limits. Aborts when it cannot be had.
ip* harness_growing_ip(run_record* run, bfspace* space);

// Just before a run: the instruction table as at start, the tracer and the breakpoint off, the
// random numbers from the same seed, and the full budget of `k` repeats.
void harness_begin_run();

}  // namespace ZELK_CELL_NAMESPACE
