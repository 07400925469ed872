// The cell: the one value type of the interpreter (funge-space contents, stack elements,
// coordinates, deltas). The interpreter is built for one width of cell at a time: 32 bits, or
// 64 with ZELK_CELL_BITS=64, each build in a namespace of its own (cells32, cells64), so that
// one binary holds both and chooses at start-up. Cell arithmetic wraps modulo 2^bits; these
// helpers do it through unsigned arithmetic so that no signed overflow ever happens.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#ifndef ZELK_CELL_BITS
#define ZELK_CELL_BITS 32
#endif

#if ZELK_CELL_BITS == 64
#define ZELK_CELL_NAMESPACE cells64
#elif ZELK_CELL_BITS == 32
#define ZELK_CELL_NAMESPACE cells32
#else
#error "ZELK_CELL_BITS is 32 or 64"
#endif

inline namespace ZELK_CELL_NAMESPACE {

#if ZELK_CELL_BITS == 64
using cell = std::int64_t;
using ucell = std::uint64_t;
// Twice a cell's width, for coordinate arithmetic that must not overflow.
__extension__ typedef __int128 wide_cell;
__extension__ typedef unsigned __int128 uwide_cell;
#else
using cell = std::int32_t;
using ucell = std::uint32_t;
using wide_cell = std::int64_t;
using uwide_cell = std::uint64_t;
#endif

inline constexpr int bits_per_cell = ZELK_CELL_BITS;
inline constexpr cell cell_max = std::numeric_limits<cell>::max();
inline constexpr cell cell_min = std::numeric_limits<cell>::min();

constexpr cell cell_add(cell a, cell b) {
    return static_cast<cell>(static_cast<ucell>(a) + static_cast<ucell>(b));
}

constexpr cell cell_sub(cell a, cell b) {
    return static_cast<cell>(static_cast<ucell>(a) - static_cast<ucell>(b));
}

constexpr cell cell_mul(cell a, cell b) {
    return static_cast<cell>(static_cast<ucell>(a) * static_cast<ucell>(b));
}

constexpr cell cell_neg(cell a) { return static_cast<cell>(ucell{0} - static_cast<ucell>(a)); }

// Division by zero gives 0; the smallest cell divided by -1 wraps to itself (remainder 0).
// With 64-bit cells, operands that both lie in 0 .. 2^31 - 1 (as most do) are divided at 32
// bits: a 64-bit divide takes several times as long on many processors.
constexpr bool cell_both_narrow(cell a, cell b) {
    return bits_per_cell > 32 && static_cast<ucell>(a | b) >> 31 == 0;
}
constexpr cell cell_div(cell a, cell b) {
    if (b == 0) return 0;
    if (cell_both_narrow(a, b))
        return static_cast<std::uint32_t>(a) / static_cast<std::uint32_t>(b);
    return b == -1 ? cell_neg(a) : a / b;
}
constexpr cell cell_mod(cell a, cell b) {
    if (b == 0) return 0;
    if (cell_both_narrow(a, b))
        return static_cast<std::uint32_t>(a) % static_cast<std::uint32_t>(b);
    return b == -1 ? 0 : a % b;
}

constexpr cell cell_greater(cell a, cell b) { return a > b; }
constexpr cell cell_not(cell a) { return a == 0; }

// The cell's bits, for printing with "%08lx" (-1 shows as ffffffff, or as sixteen f with
// 64-bit cells).
constexpr unsigned long cell_bits(cell c) { return static_cast<ucell>(c); }

// The magnitude of a cell as a count, |c|; the smallest 64-bit cell's, 2^63, taken as the
// largest count.
constexpr std::int64_t cell_magnitude(cell c) {
    const wide_cell m = c < 0 ? -wide_cell{c} : wide_cell{c};
    return static_cast<std::int64_t>(
        std::min<wide_cell>(m, std::numeric_limits<std::int64_t>::max()));
}

// Two cells folded into one word, for hashing; with 32-bit cells both exactly, side by side.
constexpr std::uint64_t cell_pair_word(cell a, cell b) {
    return std::rotl(static_cast<std::uint64_t>(static_cast<ucell>(a)), 32) ^ static_cast<ucell>(b);
}

// Whether c is a printable character, 32 to 126: the cells that can be instructions, and those
// that messages show as themselves.
constexpr bool cell_printable(cell c) { return c >= 32 && c <= 126; }

// How messages show a cell as a character: 32 to 126 as itself, anything else as a full stop.
constexpr char cell_char(cell c) { return cell_printable(c) ? static_cast<char>(c) : '.'; }

}  // namespace ZELK_CELL_NAMESPACE
