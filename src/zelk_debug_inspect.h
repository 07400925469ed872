// What the debugger tells about instructions: what a cell of funge-space is (its number, its
// character and the instruction it holds), for the line under the playfield; whether the
// instruction about to run pops a cell off an empty stack; and which instruction a `k` repeats.
// It reads the IP and funge-space and changes neither, so that looking leaves the run as it
// would be.
#pragma once

#include <string>

#include "cell.h"

inline namespace ZELK_CELL_NAMESPACE {

struct ip;

// The cell's value, as "43 '+' add": its number, its character when it has one, and the name of
// the instruction it is for the IP `p` (its mode, its letters A-Z), or what the IP does there.
std::string inspect_cell(ip* p, cell value);

// Whether the instruction under the IP (`instr`, about to run) pops a stack that is empty by then:
// the TOSS, or the SOSS for `}` and `u`. The instructions of fingerprints, whose pops the
// debugger does not know, never count; under `k`, the repeats are counted for an instruction
// that pops and pushes a fixed number of cells, else only the first repeat.
bool inspect_pops_empty(ip* p);

// Where the IP's next move takes it, found without moving it: on along the delta, wrapping, past
// spaces and `;` sections as a move goes (in string mode, past the spaces after a run's first);
// where it stands when nothing is found near.
void inspect_next_position(const ip* p, cell& x, cell& y);

// The instruction that a `k` at the IP repeats: the next cell along the delta that is not a space
// nor in a `;` section, found without moving the IP; a space when none is found near.
cell inspect_repeated_by_k(ip* p);

}  // namespace ZELK_CELL_NAMESPACE
