// The debugger's look at instructions: one row for each character that is an instruction, with
// its name and what it pops. The pops of the plain instructions come from their own definitions
// (f98i_plain.h); `g` and `p` from theirs (f98i.h).
#include "zelk_debug_inspect.h"

#include <array>
#include <cstdio>

#include "bf98spc.h"
#include "f98fp.h"
#include "f98i.h"
#include "f98i_plain.h"
#include "f98ip.h"
#include "flags.h"
#include "zelk_debug_rewind.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

// How an instruction pops: a fixed number of cells (and pushes a fixed number, for the repeats
// of `k`), or by what it finds on the stacks.
enum class pops : unsigned char {
    fixed,        // `count` cells, pushing `pushed`
    variable,     // fixed pops, but pushes that vary (`y`, `n`): no sum for `k`
    string_then,  // a 0gnirts, then `count` cells
    counted,      // a count n, then n cells: `(` and `)`
    begin_block,  // `{`
    end_block,    // `}`
    under,        // `u`
    iterate,      // `k`
    unknown,      // a fingerprint's letter
};

struct instruction_row {
    const char* name = nullptr;  // null: no instruction
    pops kind = pops::fixed;
    int count = 0, pushed = 0;
};

using instruction_rows = std::array<instruction_row, 128>;

constexpr void add(instruction_rows& rows, char c, const char* name, int count = 0, int pushed = 0,
                   pops kind = pops::fixed) {
    rows[static_cast<unsigned char>(c)] = {name, kind, count, pushed};
}

constexpr instruction_rows make_rows() {
    instruction_rows rows{};
    add(rows, ' ', "space: passed over");
    add(rows, '!', "not");
    add(rows, '"', "string mode");
    add(rows, '#', "trampoline: jump over the next cell");
    add(rows, '$', "pop");
    add(rows, '%', "remainder");
    add(rows, '&', "input a number", 0, 1);
    add(rows, '\'', "fetch the next cell", 0, 1);
    add(rows, '(', "load a fingerprint", 0, 0, pops::counted);
    add(rows, ')', "unload a fingerprint", 0, 0, pops::counted);
    add(rows, '*', "multiply");
    add(rows, '+', "add");
    add(rows, ',', "output a character", 1);
    add(rows, '-', "subtract");
    add(rows, '.', "output a number", 1);
    add(rows, '/', "divide");
    for (char digit = '0'; digit <= '9'; ++digit) add(rows, digit, "push its value");
    add(rows, ':', "duplicate");
    add(rows, ';', "jump over: the cells up to the next ; are passed over");
    add(rows, '<', "go west");
    add(rows, '=', "execute a command", 0, 1, pops::string_then);
    add(rows, '>', "go east");
    add(rows, '?', "go away: a random direction");
    add(rows, '@', "stop");
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        add(rows, letter, "a fingerprint's instruction", 0, 0, pops::unknown);
    add(rows, '[', "turn left");
    add(rows, '\\', "swap");
    add(rows, ']', "turn right");
    add(rows, '^', "go north");
    add(rows, '_', "east-west if", 1);
    add(rows, '`', "greater than");
    for (char digit = 'a'; digit <= 'f'; ++digit) add(rows, digit, "push its value");
    add(rows, 'g', "get a cell", fi_get_cell::pops, 1);
    add(rows, 'i', "input a file", 3, 0, pops::string_then);
    add(rows, 'j', "jump forward", 1);
    add(rows, 'k', "iterate: run the next instruction n times", 0, 0, pops::iterate);
    add(rows, 'n', "clear the stack", 0, 0, pops::variable);
    add(rows, 'o', "output a file", 5, 0, pops::string_then);
    add(rows, 'p', "put a cell", fi_put_cell::pops);
    add(rows, 'q', "quit", 1);
    add(rows, 'r', "reflect");
    add(rows, 's', "store the next cell", 1);
    add(rows, 't', "split the IP");
    add(rows, 'u', "stack under stack", 0, 0, pops::under);
    add(rows, 'v', "go south");
    add(rows, 'w', "compare", 2);
    add(rows, 'x', "absolute delta", 2);
    add(rows, 'y', "get system information", 1, 0, pops::variable);
    add(rows, 'z', "no operation");
    add(rows, '{', "begin block", 0, 0, pops::begin_block);
    add(rows, '|', "north-south if", 1);
    add(rows, '}', "end block", 0, 0, pops::end_block);
    add(rows, '~', "input a character", 0, 1);
    for (std::size_t c = 0; c < rows.size(); ++c) {
        const plain::instruction& row = plain::table[c];
        if (row.kind == plain::family::none) continue;
        rows[c].count = row.pops;
        rows[c].pushed = row.pushes;
    }
    return rows;
}

constexpr instruction_rows rows = make_rows();

// The row of the instruction that the cell is for the IP's mode; null where the cell does nothing
// an instruction does (under -93, a character that is no Befunge-93 instruction).
const instruction_row* row_of(cell value) {
    if (value < 0 || value >= static_cast<cell>(rows.size())) return nullptr;
    const instruction_row& row = rows[static_cast<std::size_t>(value)];
    if (!row.name) return nullptr;
    if (b93 && (value < 32 || !b93instructions[static_cast<std::size_t>(value - 32)]))
        return nullptr;
    return &row;
}

// What the IP does at a cell that is no instruction, or at a letter.
std::string what_it_does(ip* p, cell value) {
    if (b93)
        return !torus && (value < 32 || value > 126) ? "no Befunge-93 instruction: reflects"
                                                     : "no Befunge-93 instruction: does nothing";
    if (value >= 'A' && value <= 'Z') {
        if (p->letters[value - 'A'].run == fi_unimp) return "no fingerprint binds it: reflects";
        const cell id = fingerprint_of_letter(p, value);
        if (id == 0) return "the instruction of a loaded fingerprint";
        char name[5];
        fingerprint_name(id, name);
        return std::string("the instruction of a loaded fingerprint (") + name + ")";
    }
    if (value == 't') return extended ? "split the IP" : "split the IP (only under -X): reflects";
    return "no instruction: reflects";
}

// Cells the stack at `depth` (0: the TOSS, 1: the SOSS) holds below its top `skip`.
long long held_below(ip* p, int depth, long long skip) {
    return ip_stack_measure_offset(p, depth) - skip;
}

// The cells a 0gnirts takes from the TOSS below its top `skip`, its 0 included; -1 when the
// TOSS holds no 0 there, so that the string's end is an empty pop.
long long string_length(ip* p, long long skip) {
    const long long depth = ip_stack_measure(p);
    for (long long i = skip; i < depth; ++i)
        if (ip_stack_peek(p, static_cast<cell>(i)) == 0) return i - skip + 1;
    return -1;
}

cell peek_or_zero(ip* p, long long at) {
    return at < ip_stack_measure(p) ? ip_stack_peek(p, static_cast<cell>(at)) : 0;
}

long long positive(cell n) { return n > 0 ? static_cast<long long>(n) : 0; }
long long negative(cell n) { return n < 0 ? -static_cast<long long>(n) : 0; }

bool pops_empty_below(ip* p, cell instruction, long long skip);

// `k` with its count n on top (below `skip`): the count, then n repeats. For an instruction of
// fixed pops a and pushes b, the TOSS before the last repeat is the smallest when a > b.
bool iterate_pops_empty(ip* p, long long skip) {
    if (held_below(p, 0, skip) < 1) return true;
    const cell n = ip_stack_peek(p, static_cast<cell>(skip));
    if (n <= 0) return false;
    const cell repeated = inspect_repeated_by_k(p);
    const instruction_row* row = row_of(repeated);
    if (!row || row->kind != pops::fixed) return pops_empty_below(p, repeated, skip + 1);
    const long long left = held_below(p, 0, skip + 1), a = row->count, b = row->pushed;
    if (left < a) return true;
    return a > b && static_cast<long long>(n) - 1 > (left - a) / (a - b);
}

bool pops_empty_below(ip* p, cell instruction, long long skip) {
    const instruction_row* row = row_of(instruction);
    if (!row) return false;
    const long long toss = held_below(p, 0, skip);
    const bool two_stacks = ip_stacks_measure(p) > 1;
    switch (row->kind) {
        case pops::fixed:
        case pops::variable: return toss < row->count;
        case pops::string_then: {
            const long long length = string_length(p, skip);
            return length < 0 || toss - length < row->count;
        }
        case pops::counted: return toss < 1 + positive(peek_or_zero(p, skip));
        case pops::begin_block:
            return toss <
                   1 + (ip_stacks_measure(p) < p->maxstacks ? positive(peek_or_zero(p, skip)) : 0);
        case pops::end_block: {
            if (!two_stacks) return false;  // it reflects
            const cell n = peek_or_zero(p, skip);
            return toss < 1 + positive(n) || held_below(p, 1, 0) < 2 + negative(n);
        }
        case pops::under: {
            const cell n = peek_or_zero(p, skip);
            if (toss < 1) return true;
            if (!two_stacks) return false;  // it reflects
            return toss < 1 + negative(n) || held_below(p, 1, 0) < positive(n);
        }
        case pops::iterate: return iterate_pops_empty(p, skip);
        case pops::unknown: return false;
    }
    return false;
}

}  // namespace

std::string inspect_cell(ip* p, cell value) {
    std::string text = std::to_string(static_cast<long long>(value));
    if (cell_printable(value)) text += std::string(" '") + static_cast<char>(value) + "'";
    const instruction_row* row = row_of(value);
    const bool letter = value >= 'A' && value <= 'Z';
    const bool t_off = value == 't' && !extended;
    text += "  ";
    if (b93 && value == ' ')
        text += "space: does nothing";
    else
        text += row && !letter && !t_off ? row->name : what_it_does(p, value);
    return text;
}

bool inspect_pops_empty(ip* p) {
    if (p->stringmode && p->instr != '"') return false;  // a character pushed
    return pops_empty_below(p, p->instr, 0);
}

namespace {

// One step of a walk from (x, y) along the IP's delta, wrapping at funge-space's bounds as the IP
// does: back along the delta to the far edge.
void step_along(const ip* p, cell& x, cell& y) {
    const cell next_x = cell_add(x, p->dx), next_y = cell_add(y, p->dy);
    if (bfspace_inbounds(p->space, next_x, next_y)) {
        x = next_x;
        y = next_y;
        return;
    }
    for (int back = 0; back < 1 << 20; ++back) {
        const cell back_x = cell_sub(x, p->dx), back_y = cell_sub(y, p->dy);
        if (!bfspace_inbounds(p->space, back_x, back_y)) break;
        x = back_x;
        y = back_y;
    }
}

constexpr int walk_steps = 4096;  // how far the walks below look

// Whether a move ends on the cell `c` it has come to; `in_section` tells whether it is within a
// `;` section, and changes at a `;`.
bool move_stops_at(const ip* p, cell c, bool& in_section) {
    if (b93) return true;
    if (p->stringmode) return c != ' ' || !p->space_seen;
    if (c == ';') {
        in_section = !in_section;
        return false;
    }
    return c != ' ' && !in_section;
}

}  // namespace

void inspect_next_position(const ip* p, cell& x, cell& y) {
    cell at_x = p->x, at_y = p->y;
    bool in_section = false;
    for (int i = 0; i < walk_steps; ++i) {
        step_along(p, at_x, at_y);
        const cell c = space_cell(p->space, at_x, at_y);
        if (move_stops_at(p, c, in_section)) {
            x = at_x;
            y = at_y;
            return;
        }
    }
    x = p->x;
    y = p->y;
}

cell inspect_repeated_by_k(ip* p) {
    cell x = p->x, y = p->y;
    bool in_section = false;
    for (int i = 0; i < walk_steps; ++i) {
        step_along(p, x, y);
        const cell c = space_cell(p->space, x, y);
        if (c == ';')
            in_section = !in_section;
        else if (c != ' ' && !in_section)
            return c;
    }
    return ' ';
}

}  // namespace ZELK_CELL_NAMESPACE
