// The debugger's step back. Every so many ticks it takes a snapshot of the run (every IP in the
// order of a tick, with its stacks and fingerprint bindings, the ids given, funge-space, what the
// input reader holds), and it records
// every read of the input; at each snapshot it seeds the random numbers of `?` afresh and keeps
// the seed. Going back to an earlier tick restores the last snapshot at or before it, and the
// run is then replayed from there: the input comes from the record and `?` goes the same ways,
// so the replay arrives where the run was. A run never goes back past a tick that ran `=`, `i`
// or `o` (or a `k` of one of them), whose effects outside zelk a replay would repeat.
#pragma once

#include <cstddef>
#include <string>

#include "cell.h"

inline namespace ZELK_CELL_NAMESPACE {

struct ip;
struct bfspace;

// Before every instruction of the debugged run, `ticks` instructions run before it and the IP on
// the instruction: takes a snapshot when one is due and the instruction is the first of a tick
// (of every IP's instruction), which started when `tick_start` instructions had run, the tick
// before it at `tick_before`; and seeds the random numbers at a snapshot's instruction.
void rewind_tick(ip* p, long long ticks, long long tick_start, long long tick_before);

// Whether the run can go back to just before the tick `tick` (instructions run before it); if
// not, `why` says why.
bool rewind_possible(long long tick, std::string& why);

// Where a restored run goes on from: the snapshot's tick (instructions run before it), where the
// tick before it started (-1: none), and the IP that runs first. With several IPs the run's list
// (run_record::ips) holds them all, in order; with one it is empty and `first` runs alone. Null
// `first`: there was no memory to make an IP again.
struct rewind_point {
    long long tick;
    long long tick_before;
    ip* first;
};

// Restores the last snapshot at or before `tick` into funge-space and the IPs of the run of
// `starter`, the run's first IP: the IPs made since are let go and those ended since are made
// again. The loop's next move brings the first IP onto the snapshot's instruction again.
rewind_point rewind_restore(ip* starter, long long tick);

// The input source of the debugged run: the input read before, as recorded, as far as the run
// has read it; past that, new input from `read_more`, recorded.
std::size_t rewind_input(unsigned char* bytes, std::size_t room,
                         std::size_t (*read_more)(unsigned char* bytes, std::size_t room));

// Frees the snapshots.
void rewind_free();

// A copy of funge-space (its cells; the bounds are the copy's own).
bfspace* space_copy(bfspace* space);

// The cell at (x, y) read without counting a use of its block, so that looking at funge-space
// leaves the run as it would be.
cell space_cell(bfspace* space, cell x, cell y);

}  // namespace ZELK_CELL_NAMESPACE
