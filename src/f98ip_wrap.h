// The ring arithmetic of the wrap at the bounds of funge-space, kept apart from the IP so that it
// can be checked on its own, on small rings, by brute force.
#pragma once

#include <cstdint>

// One axis of a line of travel in a coordinate ring of 2^bits values (bits = 32 for
// funge-space; smaller rings make it checkable by brute force). Coordinates are unsigned
// residues; the rectangle covers, on the axis, `width` residues upward from `start`
// (1 <= width <= 2^bits).
struct wrap_axis {
    std::uint64_t pos, delta, start, width;
};

// The step counts below say ip_wrap_never for a walk that never does the thing asked.
inline constexpr std::uint64_t ip_wrap_never = ~std::uint64_t{0};

// The wrap: walking from (x, y), which lies outside, along (dx, dy), finds the first run of
// positions inside the rectangle and gives its last position. Returns 0 when the walk never
// enters the rectangle.
int ip_wrap_target(int bits, wrap_axis ax, wrap_axis ay, std::uint64_t* rx, std::uint64_t* ry);

// Steps from (x, y) along (dx, dy) until the walk is first inside the rectangle (0 when it is
// now), or first outside it (0 when it is now).
std::uint64_t ip_wrap_entry(int bits, wrap_axis ax, wrap_axis ay);
std::uint64_t ip_wrap_exit(int bits, wrap_axis ax, wrap_axis ay);

// For (x, y) inside the rectangle: the number of positions that the walk goes round when each
// step out of the rectangle wraps back to the start of the run of inside positions it left.
// That is the length of the run through (x, y), or the walk's period when it never leaves.
std::uint64_t ip_wrap_cycle(int bits, wrap_axis ax, wrap_axis ay);
