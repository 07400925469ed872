// The plain instructions, defined once: each pops a fixed number of cells off the TOSS and pushes
// a fixed number computed from those alone (the constants 0-9 and a-f, the arithmetic, the
// comparison, `!`, and the shuffles `:`, `\` and `$`). No fingerprint rebinds them, and a full or
// empty TOSS changes only what the pops find and whether the pushes fit. The handlers, the
// general loop's inline cases, the compiled engine's operations, its constant folding and its
// fused operations are all built from this file. The turns and the branches' choice of a
// direction are here too, as pure functions of the delta and the cells popped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "cell.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace plain {

// An instruction that pops `pops` cells and pushes `pushes`. Its effect(in, out) reads in[0] to
// in[pops - 1], the cells popped with the deepest first (for `-`, in[0] is a and in[1] is b: it
// pushes a - b), and writes out[0] to out[pushes - 1], the cells pushed in the order pushed.
template <int Pops, int Pushes>
struct shape {
    static constexpr int pops = Pops, pushes = Pushes;
};

// The binary instructions, X(context, character, name, function): pop b, then a, push f(a, b).
// The compiled engine has one operation of each family of fused arithmetic per row, in this order.
#define FI_BINARY_INSTRUCTIONS(X, context) \
    X(context, '+', add, cell_add)         \
    X(context, '-', sub, cell_sub)         \
    X(context, '*', mul, cell_mul)         \
    X(context, '/', div, cell_div)         \
    X(context, '%', mod, cell_mod)         \
    X(context, '`', greater, cell_greater)

// The other plain instructions that compute, X(context, character, name).
#define FI_STACK_INSTRUCTIONS(X, context) \
    X(context, '!', logical_not)          \
    X(context, ':', dup)                  \
    X(context, '\\', swap)                \
    X(context, '$', drop)

// The constants, X(context, character, value). `a` to `f` are no Befunge-93 instructions.
// clang-format off
#define FI_CONSTANT_INSTRUCTIONS(X, context) \
    X(context, '0', 0) \
    X(context, '1', 1) \
    X(context, '2', 2) \
    X(context, '3', 3) \
    X(context, '4', 4) \
    X(context, '5', 5) \
    X(context, '6', 6) \
    X(context, '7', 7) \
    X(context, '8', 8) \
    X(context, '9', 9) \
    X(context, 'a', 10) \
    X(context, 'b', 11) \
    X(context, 'c', 12) \
    X(context, 'd', 13) \
    X(context, 'e', 14) \
    X(context, 'f', 15)
// clang-format on

template <cell (*F)(cell, cell)>
struct binary : shape<2, 1> {
    static constexpr void effect(const cell* in, cell* out) { out[0] = F(in[0], in[1]); }
};

#define FI_BINARY_TYPE(context, character, name, function) using name = binary<function>;
FI_BINARY_INSTRUCTIONS(FI_BINARY_TYPE, _)
#undef FI_BINARY_TYPE

struct logical_not : shape<1, 1> {
    static constexpr void effect(const cell* in, cell* out) { out[0] = cell_not(in[0]); }
};

struct dup : shape<1, 2> {
    static constexpr void effect(const cell* in, cell* out) { out[0] = out[1] = in[0]; }
};

struct swap : shape<2, 2> {
    static constexpr void effect(const cell* in, cell* out) {
        const cell a = in[0], b = in[1];
        out[0] = b;
        out[1] = a;
    }
};

struct drop : shape<1, 0> {
    static constexpr void effect(const cell*, cell*) {}
};

template <cell K>
struct constant : shape<0, 1> {
    static constexpr void effect(const cell*, cell* out) { out[0] = K; }
};

// The same at run time, by character: what constant folding and the compiled engine's cells
// that change under it look up.
enum class family : std::uint8_t { none, constant, binary, stack };

struct instruction {
    family kind;
    std::uint8_t index;  // its row in its list (FI_BINARY_INSTRUCTIONS, FI_STACK_INSTRUCTIONS)
    std::uint8_t pops, pushes;
    void (*effect)(const cell* in, cell* out);
};

#define FI_COUNT_ROW(context, ...) +1
inline constexpr int binary_count = 0 FI_BINARY_INSTRUCTIONS(FI_COUNT_ROW, _);
inline constexpr int stack_count = 0 FI_STACK_INSTRUCTIONS(FI_COUNT_ROW, _);
#undef FI_COUNT_ROW

// Entry c: the plain instruction of the character c, or one of family none.
inline constexpr std::array<instruction, 128> table = [] {
    std::array<instruction, 128> rows{};
    int index = 0;
#define FI_BINARY_ROW(context, character, name, function) \
    rows[character] = {family::binary, std::uint8_t(index++), 2, 1, &name::effect};
    FI_BINARY_INSTRUCTIONS(FI_BINARY_ROW, _)
#undef FI_BINARY_ROW
    index = 0;
#define FI_STACK_ROW(context, character, name)                                         \
    rows[character] = {family::stack, std::uint8_t(index++), name::pops, name::pushes, \
                       &name::effect};
    FI_STACK_INSTRUCTIONS(FI_STACK_ROW, _)
#undef FI_STACK_ROW
#define FI_CONSTANT_ROW(context, character, value) \
    rows[character] = {family::constant, 0, 0, 1, &constant<value>::effect};
    FI_CONSTANT_INSTRUCTIONS(FI_CONSTANT_ROW, _)
#undef FI_CONSTANT_ROW
    return rows;
}();

// The character of each row of FI_BINARY_INSTRUCTIONS, and of FI_STACK_INSTRUCTIONS.
inline constexpr std::array<char, binary_count> binary_characters = {
#define FI_BINARY_CHARACTER(context, character, name, function) character,
    FI_BINARY_INSTRUCTIONS(FI_BINARY_CHARACTER, _)
#undef FI_BINARY_CHARACTER
};
inline constexpr std::array<char, stack_count> stack_characters = {
#define FI_STACK_CHARACTER(context, character, name) character,
    FI_STACK_INSTRUCTIONS(FI_STACK_CHARACTER, _)
#undef FI_STACK_CHARACTER
};

// The plain instruction of the cell c, or null.
inline const instruction* of(cell c) {
    return c >= 0 && c < 128 && table[c].kind != family::none ? &table[c] : nullptr;
}

// The value a constant instruction pushes.
inline cell constant_value(const instruction& constant) {
    cell out[1];
    constant.effect(nullptr, out);
    return out[0];
}

// Entry c: the value the constant instruction of the character c pushes, or -1 where c is none.
// A load from it turns a character into its value with no jump that depends on the character.
inline constexpr std::array<std::int8_t, 128> constant_values = [] {
    std::array<std::int8_t, 128> values{};
    values.fill(-1);
#define FI_CONSTANT_VALUE(context, character, value) values[character] = value;
    FI_CONSTANT_INSTRUCTIONS(FI_CONSTANT_VALUE, _)
#undef FI_CONSTANT_VALUE
    return values;
}();

// What the arithmetic instruction c gives on a and b at twice a cell's width (wide_cell), where no
// result of two cells wraps around: what -w compares a result with. Nothing for the binary
// instructions that compute no number (`` ` ``), and for a divisor of 0, whose result is 0 at every
// width. Of `/` only the smallest cell divided by -1 wraps; `%` never does.
constexpr std::optional<wide_cell> wide_result(cell c, wide_cell a, wide_cell b) {
    switch (c) {
        case '+': return a + b;
        case '-': return a - b;
        case '*': return a * b;
        case '/': return b == 0 ? std::nullopt : std::optional<wide_cell>(a / b);
        case '%': return b == 0 ? std::nullopt : std::optional<wide_cell>(a % b);
        default: return std::nullopt;
    }
}

// Whether the binary instruction c on a and b (b on top, popped first) gives a result that
// wrapped around.
inline bool wraps(cell c, cell a, cell b) {
    const instruction* row = of(c);
    if (!row || row->kind != family::binary) return false;
    const cell in[2] = {a, b};
    cell out[1];
    row->effect(in, out);
    const std::optional<wide_cell> wide = wide_result(c, a, b);
    return wide && *wide != out[0];
}

// ---- turns and branches ------------------------------------------------------------------

struct delta {
    cell dx, dy;
    bool operator==(const delta&) const = default;
};

inline constexpr delta east{1, 0}, west{-1, 0}, north{0, -1}, south{0, 1};

// The turns, X(context, character): each sets the delta from the delta alone.
// clang-format off
#define FI_TURN_INSTRUCTIONS(X, context) \
    X(context, '>') \
    X(context, '<') \
    X(context, '^') \
    X(context, 'v') \
    X(context, '[') \
    X(context, ']') \
    X(context, 'r')
// clang-format on

constexpr delta turned(cell c, delta d) {
    switch (c) {
        case '>': return east;
        case '<': return west;
        case '^': return north;
        case 'v': return south;
        case '[': return {d.dy, cell_neg(d.dx)};           // a left turn
        case ']': return {cell_neg(d.dy), d.dx};           // a right turn
        default: return {cell_neg(d.dx), cell_neg(d.dy)};  // `r`
    }
}

// `j` on the cell popped, n: each coordinate n steps along the delta.
constexpr cell jumped(cell at, cell delta, cell n) { return cell_add(at, cell_mul(n, delta)); }

// `_` and `|` on the cell popped: west or north when it is not 0, else east or south.
constexpr delta branched(cell c, cell popped) {
    if (c == '_') return popped ? west : east;
    return popped ? north : south;
}

// `w` on a and b (b popped first): which way it goes, and the delta that way.
enum comparison : std::uint8_t { compared_less, compared_greater, compared_equal };
constexpr comparison compared(cell a, cell b) {
    return a < b ? compared_less : a > b ? compared_greater : compared_equal;
}
constexpr delta after_comparison(comparison how, delta d) {
    return how == compared_less ? turned('[', d) : how == compared_greater ? turned(']', d) : d;
}

// `?`: the four ways, and the one a number from rand chooses.
inline constexpr std::array<delta, 4> random_ways = {east, west, north, south};
constexpr int random_way(int random_number) { return (random_number / 32) % 4; }

}  // namespace plain

}  // namespace ZELK_CELL_NAMESPACE
