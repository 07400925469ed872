// The general loop: moves the IP and executes one instruction after another, every instruction
// and every setting served, the tracer included. It is the reference engine: the compiled engine
// runs what it can on compiled paths and leaves the rest to this loop, and must agree with it.
#pragma once

#include <climits>
#include <cstdint>

#include "cell.h"

inline namespace ZELK_CELL_NAMESPACE {

struct ip;

// Whether this build counts ticks (ZELK_COUNT_TICKS, for benchmarks and fuzzing). Where it does,
// every run has a budget of ticks; elsewhere only runs under a tick limit (--max-ticks) and the
// compiled engine's short runs of the loop have one, and the others run with no count at all.
#ifdef ZELK_COUNT_TICKS
inline constexpr bool loop_counts_ticks = true;
#else
inline constexpr bool loop_counts_ticks = false;
#endif

inline constexpr long long loop_unbounded = LLONG_MAX;

// How far a run of the loop may go: at most `ticks` ticks, and, when `blocks` is not unbounded,
// up to the IP's move into another block for the `blocks + 1`th time (that move is not made).
struct loop_budget {
    long long ticks = loop_unbounded;
    long long blocks = loop_unbounded;
};

// What a run of the loop looks at besides each instruction. At every tick (an attended run): the
// breakpoint, the trace log's line under -T, the run's debugger tick when it has one, the tracer
// when it is on, and under -93 with -w the bounds of Befunge-93; and, as at_arithmetic does,
// every arithmetic instruction's operands, for the overflow warning of -w with 32-bit cells.
enum class loop_looks : std::uint8_t { at_nothing, at_arithmetic, at_every_tick };

// Runs the IP until it halts or the budget is spent, and returns what is left of the budget
// (an unbounded part stays unbounded).
loop_budget loop_run(ip* p, loop_budget budget, loop_looks looks);

struct run_record;

// How a run of several IPs left the loop: `last` is the IP whose end ended the run (by `q`,
// stranded, at the memory limit, or the last `@`), the IP due to run when the budget was spent or
// an attended tick ended the run, or the one IP left, and the list is then empty.
struct together_end {
    ip* last;
    long long ticks;  // what is left of the budget
};

// Runs the run's IPs (run_record::ips, two or more) tick by tick, until one is left or the run
// ends, within a budget of `ticks` instructions of all the IPs together. In each tick every IP runs
// one instruction, in the order of the list: the IPs a `t` splits off join it just before their
// parent, and an IP that ends leaves it. Looking as loop_run does.
together_end loop_run_together(run_record* run, long long ticks, loop_looks looks);

// While the IPs of a split run run together, an IP's record is up to date in its own tick, not in
// the others' (the loop keeps their state). A handler of the IP `caller` that looks at another IP
// of the run, or changes it, calls this first; the loop then reads every IP's record again after
// the instruction.
void loop_bring_records_up_to_date(ip* caller);

}  // namespace ZELK_CELL_NAMESPACE
