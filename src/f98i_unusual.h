// Executing an instruction for an IP with a remap (IMAP) or a mode (MODE) on, ip::unusual. Both
// engines leave such an IP to the general loop, which runs each of its ticks through
// fi_execute_unusual rather than its inline instructions; `k` runs its repeats through
// fi_run_by_modes.
#pragma once

#include <array>

#include "cell.h"
#include "f98i.h"
#include "f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

// The instruction that executing the value v does under the IP's remaps: v itself outside
// 0-255 and where v has no remap. One level only: a remap's target is never remapped again.
inline cell fi_remapped(const ip* p, cell v) { return v >= 0 && v < 256 ? v ^ p->remapped[v] : v; }

// Runs the instruction `instr`, already remapped, by `table`, with hovermode's turns for the
// arrows and `_` `|`.
void fi_run_by_modes(ip* p, const std::array<instruction_fn, instable_size>& table);

// Executes the cell `instr` under the IP: remaps it, runs it by the modes, and under switchmode
// then rewrites the cell the IP stood on (no storage offset) with its partner when it was one of
// `[ ] { } ( )`.
void fi_execute_unusual(ip* p, const std::array<instruction_fn, instable_size>& table);

}  // namespace ZELK_CELL_NAMESPACE
