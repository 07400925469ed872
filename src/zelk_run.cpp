// The run: the one place that decides which engine runs the IP. The general loop serves every
// run; the compiled engine serves the runs in which no tick needs looking at besides its
// instruction and motion marks nothing, while the run has one IP. Once a `t` splits it, the IPs
// run together on the general loop, and when one is left it runs alone again. Counting ticks, the run hands the engine what is left of
// the limit as its budget and counts what it used.
#include "zelk_run.h"

#include <algorithm>

#include "f98ip.h"
#include "flags.h"
#include "run_record.h"
#include "zelk_loop.h"
#include "zelk_path.h"
#include "zelk_trace.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

// Whether every tick must be looked at besides its instruction: by the tracer, at a breakpoint,
// by the trace log, by the debugger, or under -93 with -w, for the bounds of Befunge-93.
bool ticks_attended() { return trace || bpt || trace_log || debug || (b93 && warn); }

// The compiled engine serves unattended runs whose motion writes no marks (-F does).
bool compiled_engine_serves() { return use_compiled_paths && !ticks_attended() && fast; }

// What is left of the tick limit. Counting with no limit, a bound no run reaches, so that the
// ticks are still counted; with neither, no bound at all, so that nothing is counted.
long long tick_budget(const run_record* run) {
    if (run->tick_limit > 0) return std::max(0LL, run->tick_limit - run->ticks);
    return loop_counts_ticks ? loop_unbounded - 1 : loop_unbounded;
}

// Runs the one IP of the run on the engine that serves it, until it halts, splits, or the limit.
void run_alone(ip* p) {
    const long long budget = tick_budget(p->run);
    const long long left = compiled_engine_serves()
                               ? path_run(p, budget)
                               : loop_run(p, {budget, loop_unbounded}, ticks_attended()).ticks;
    if (budget != loop_unbounded) p->run->ticks += budget - left;
}

// The split IP and those it split off run together, on the general loop, until one is left or
// the run ends; returns the IP loop_run_together names.
ip* run_together(ip* parent) {
    run_record* run = parent->run;
    parent->halted = 0;
    run->ips = run->split_off;
    run->ips.push_back(parent);
    run->split_off.clear();
    const long long budget = tick_budget(run);
    const together_end end = loop_run_together(run, budget, ticks_attended());
    if (budget != loop_unbounded) run->ticks += budget - end.ticks;
    return end.last;
}

}  // namespace

ip* run_ip(ip* p) {
    for (;;) {
        run_alone(p);
        if (p->halted != ip_split_off) return p;
        p = run_together(p);
        if (p->halted || !p->run->ips.empty()) return p;
    }
}

}  // namespace ZELK_CELL_NAMESPACE
