// The cell: the one value type of the interpreter (funge-space contents, stack elements,
// coordinates, deltas). Cell arithmetic wraps modulo 2^32; these helpers do it through
// unsigned arithmetic so that no signed overflow ever happens.
#pragma once

#include <cstdint>

using cell = std::int32_t;

constexpr cell cell_add(cell a, cell b) {
    return static_cast<cell>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

constexpr cell cell_sub(cell a, cell b) {
    return static_cast<cell>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

constexpr cell cell_mul(cell a, cell b) {
    return static_cast<cell>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

constexpr cell cell_neg(cell a) { return static_cast<cell>(0u - static_cast<std::uint32_t>(a)); }

// Division by zero gives 0; the smallest cell divided by -1 wraps to itself (remainder 0).
constexpr cell cell_div(cell a, cell b) { return b == 0 ? 0 : b == -1 ? cell_neg(a) : a / b; }
constexpr cell cell_mod(cell a, cell b) { return b == 0 || b == -1 ? 0 : a % b; }

constexpr cell cell_greater(cell a, cell b) { return a > b; }
constexpr cell cell_not(cell a) { return a == 0; }

// The cell's 32 bits, for printing with "%08lx" (-1 shows as ffffffff).
constexpr unsigned long cell_bits(cell c) { return static_cast<std::uint32_t>(c); }

// How messages show a cell as a character: 32 to 126 as itself, anything else as a full stop.
constexpr char cell_char(cell c) { return c >= 32 && c <= 126 ? static_cast<char>(c) : '.'; }
