// The run loop: moves the IP and executes instruction after instruction until it halts. The
// program's `main` calls it; so do the fuzz targets and the tests.
#pragma once

struct ip;

// Built with ZELK_COUNT_TICKS only (benchmarks, fuzzing): the ticks run so far, and a limit
// after which the run loop stops as if the IP had halted (0: no limit).
inline long long ticks = 0;
inline long long tick_limit = 0;

// Runs the IP until it halts (or, counting ticks, until `tick_limit`), on the engine chosen by
// `use_compiled_paths` (zelk_path.h).
void run_ip(ip* p);

// The same on the general loop alone, whatever the engine chosen.
void run_ip_general(ip* p);

// Runs at most `ticks` ticks of the general loop, then returns with the IP up to date: for the
// compiled engine's fallback, and for tests that compare the loop's inline instructions with
// their handlers.
void run_ip_ticks(ip* p, long long ticks);

// Runs the general loop until the IP is about to move into another block for the `blocks + 1`th
// time (or halts), with no count of ticks of its own: for code the compiled engine leaves to
// the general loop for good, so that it runs there as fast as in a plain run.
void run_ip_through_blocks(ip* p, long long blocks);
