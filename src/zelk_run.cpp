// The run: the one place that decides which engine runs the IP. The general loop serves every
// run; the compiled engine serves the runs in which no tick needs looking at besides its
// instruction and motion marks nothing, while the run has one IP. Once a `t` splits it, the IPs
// run together on the general loop, and when one is left it runs alone again. Counting ticks, the
// run hands the engine what is left of the limit as its budget and counts what it used.
#include "zelk_run.h"

#include <algorithm>

#include "f98i.h"
#include "f98ip.h"
#include "fingerprints/TRDS.h"
#include "flags.h"
#include "run_record.h"
#include "zelk_loop.h"
#include "zelk_path.h"
#include "zelk_trace.h"

inline namespace ZELK_CELL_NAMESPACE {

// What the run looks at besides each instruction: every tick, for the tracer, a breakpoint, the
// trace log, the debugger, or under -93 with -w for the bounds of Befunge-93; else, under -w with
// 32-bit cells, every arithmetic instruction, for a result that wraps around.
loop_looks looks_of_run() {
    if (trace || bpt || trace_log || debug || (b93 && warn)) return loop_looks::at_every_tick;
    return fi_watches_overflow() ? loop_looks::at_arithmetic : loop_looks::at_nothing;
}

namespace {

// The compiled engine serves the runs that look at nothing but the instructions and whose motion
// writes no marks (-F does).
bool compiled_engine_serves() {
    return use_compiled_paths && looks_of_run() == loop_looks::at_nothing && fast;
}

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
                               : loop_run(p, {budget, loop_unbounded}, looks_of_run()).ticks;
    if (budget != loop_unbounded) p->run->ticks += budget - left;
}

// The IPs of the list run together, on the general loop, until one is left or the run ends;
// returns the IP loop_run_together names.
ip* run_list_together(run_record* run) {
    const long long budget = tick_budget(run);
    const together_end end = loop_run_together(run, budget, looks_of_run());
    if (budget != loop_unbounded) run->ticks += budget - end.ticks;
    return end.last;
}

// The split IP and those it split off run together.
ip* run_together(ip* parent) {
    run_record* run = parent->run;
    parent->halted = 0;
    run->ips = run->split_off;
    run->ips.push_back(parent);
    run->split_off.clear();
    return run_list_together(run);
}

// Runs the IP, and the IPs it splits into, on the engines until the run ends.
ip* run_engines(ip* p) {
    for (;;) {
        run_alone(p);
        if (p->halted != ip_split_off) return p;
        p = run_together(p);
        if (p->halted || !p->run->ips.empty()) return p;
    }
}

}  // namespace

// Once TRDS is loaded, the engines leave the run to TRDS, which runs it again from its start.
ip* run_ip(ip* p) {
    ip* const last = run_engines(p);
    return trds_takes_over(last->run) ? trds_run(last->run) : last;
}

ip* run_ips_on(run_record* run) {
    ip* const p = run_list_together(run);
    if (p->halted || !run->ips.empty()) return p;
    return run_ip(p);
}

}  // namespace ZELK_CELL_NAMESPACE
