// The debugger's step back. Every so many ticks it takes a snapshot of the run (the IP, its
// stacks, funge-space, the fingerprint bindings, what the input reader holds), and it records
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

// At every tick of the debugged run, `ticks` instructions run before it and the IP on the
// instruction about to run: takes a snapshot when one is due, and seeds the random numbers at a
// snapshot's tick.
void rewind_tick(ip* p, long long ticks);

// Whether the run can go back to just before the tick `tick` (instructions run before it); if
// not, `why` says why.
bool rewind_possible(long long tick, std::string& why);

// Restores the last snapshot at or before `tick` into the IP and its funge-space; returns the
// snapshot's tick, from which the run goes on: the loop's next move brings the IP onto the
// snapshot's instruction again.
long long rewind_restore(ip* p, long long tick);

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
