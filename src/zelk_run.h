// The run: chooses the engine for the run's settings and runs the IP on it until it halts. The
// program's `main` calls it; so do the fuzz targets and the tests. The engines below it (the
// compiled engine, zelk_path.h, and the general loop, zelk_loop.h) never call back up.
#pragma once

#include "cell.h"
#include "flags.h"
#include "zelk_loop.h"

inline namespace ZELK_CELL_NAMESPACE {

struct ip;

// Runs the program from the IP, the run's first, until the run ends or its tick limit is reached
// (the IPs have then run `tick_limit` ticks in all): on the compiled engine when it may serve the
// run, else on the general loop. The ticks run are added to the run's count (run_record.h).
// Returns the IP the run ended with: the one given, or under -X one that a `t` split off (owned
// by the run). The run has ended when it is halted, and else reached its tick limit.
ip* run_ip(ip* p);

struct run_record;

// What every tick of the run looks at besides its instruction, by the settings of the command
// line (zelk_loop.h).
loop_looks looks_of_run();

// Runs the IPs of the list run->ips (two or more) on from a tick's start, in the list's order,
// as run_ip does once a `t` has split the IP: the debugger's way back into a run it has taken
// back to an earlier tick. Returns as run_ip does.
ip* run_ips_on(run_record* run);

}  // namespace ZELK_CELL_NAMESPACE
