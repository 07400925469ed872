// The ring arithmetic of the wrap at the bounds of funge-space, kept apart from the IP so that it
// can be checked on its own, on small rings, by brute force.
#pragma once

#include "cell.h"

inline namespace ZELK_CELL_NAMESPACE {

// Residues of the ring and step counts: twice a cell's width, so that the ring of all cells,
// 2^bits_per_cell values, fits with room for a step count of twice its size.
using ring_number = uwide_cell;

// One axis of a line of travel in a coordinate ring of 2^bits values (bits = bits_per_cell for
// funge-space; smaller rings make it checkable by brute force). Coordinates are unsigned
// residues; the rectangle covers, on the axis, `width` residues upward from `start`
// (1 <= width <= 2^bits).
struct wrap_axis {
    ring_number pos, delta, start, width;
};

// The step counts below say ip_wrap_never for a walk that never does the thing asked.
inline constexpr ring_number ip_wrap_never = ~ring_number{0};

// The wrap: walking from (x, y), which lies outside, along (dx, dy), finds the first run of
// positions inside the rectangle and gives its last position. Returns 0 when the walk never
// enters the rectangle.
int ip_wrap_target(int bits, wrap_axis ax, wrap_axis ay, ring_number* rx, ring_number* ry);

// Steps from (x, y) along (dx, dy) until the walk is first inside the rectangle (0 when it is
// now), or first outside it (0 when it is now).
ring_number ip_wrap_entry(int bits, wrap_axis ax, wrap_axis ay);
ring_number ip_wrap_exit(int bits, wrap_axis ax, wrap_axis ay);

// For (x, y) inside the rectangle: the number of positions that the walk goes round when each
// step out of the rectangle wraps back to the start of the run of inside positions it left.
// That is the length of the run through (x, y), or the walk's period when it never leaves.
ring_number ip_wrap_cycle(int bits, wrap_axis ax, wrap_axis ay);

}  // namespace ZELK_CELL_NAMESPACE
