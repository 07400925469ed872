// The ring arithmetic of the wrap at the bounds of funge-space, kept apart from the IP so that it
// can be checked on its own, on small rings, by brute force.
#pragma once

#include <cstdint>

// The arithmetic of the wrap, on one line of travel in a coordinate ring of 2^bits values
// (bits = 32 for funge-space; smaller rings make it checkable by brute force). Coordinates are
// unsigned residues; the rectangle covers, on each axis, `width` residues upward from `start`
// (1 <= width <= 2^bits). Walking from (x, y), which lies outside, along (dx, dy): finds the
// first run of positions inside the rectangle and gives its last position. Returns 0 when the
// walk never enters the rectangle.
struct wrap_axis {
    std::uint64_t pos, delta, start, width;
};
int ip_wrap_target(int bits, wrap_axis ax, wrap_axis ay, std::uint64_t* rx, std::uint64_t* ry);
