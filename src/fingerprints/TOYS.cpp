// TOYS: twenty-six small instructions. Vectors are popped y first, then x. None of them adds the
// storage offset, but for W, which compares with a cell as `g` would read it. The boxes of C K M
// V S, the matrices of F and G, the rows and columns that J and O shift and the copies of A are
// made one cell at a time and limited to toys_most_cells cells: beyond that the instruction
// reflects, once it has popped what it pops, so that a hostile size costs no more than a bounded
// tick. A store that the memory limit refuses ends the run there, as it does for `p`.
#include "TOYS.h"

#include <cstdint>

#include "../f98fp.h"
#include "../f98i.h"
#include "../f98i_plain.h"
#include "fpi.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

// A box of 1024 x 1024.
constexpr std::int64_t toys_most_cells = std::int64_t{1} << 20;

fpi_vector displaced(fpi_vector v, cell dx, cell dy) {
    return {cell_add(v.x, dx), cell_add(v.y, dy)};
}

cell fetch(ip* p, fpi_vector at) { return bfspace_fetch(p->space, at.x, at.y); }

bool store(ip* p, fpi_vector at, cell value) { return fi_store_at(p, at.x, at.y, value); }

// Whether a box of `size` may be walked: neither component negative, and no more than
// toys_most_cells cells. Reflects when it may not.
bool box_walkable(ip* p, fpi_vector size) {
    if (size.x < 0 || size.y < 0 || wide_cell{size.x} * size.y > toys_most_cells) {
        ip_reverse(p);
        return false;
    }
    return true;
}

// Calls visit(i, j) for each cell (i, j) of a box of `size`, until it returns false. Low order
// takes the rows from the least y upwards, each from its least x; high order takes them from the
// greatest y downwards, each from its greatest x.
template <typename Visit>
void walk_box(fpi_vector size, bool high, Visit visit) {
    if (size.x == 0) return;  // else a tall box of no columns would take its rows one by one
    for (cell row = 0; row < size.y; ++row) {
        const cell j = high ? size.y - 1 - row : row;
        for (cell column = 0; column < size.x; ++column)
            if (!visit(high ? size.x - 1 - column : column, j)) return;
    }
}

// C K M V (src size dest -- ): the box of `size` at src copied to dest, the destination on top.
// A move erases each source cell to a space as soon as it is copied, but for a cell that is its
// own destination (a box moved onto itself stays).
void copy_box(ip* p, bool high, bool move) {
    const fpi_vector dest = fpi_pop_vector(p), size = fpi_pop_vector(p), src = fpi_pop_vector(p);
    if (!box_walkable(p, size)) return;
    walk_box(size, high, [&](cell i, cell j) {
        const fpi_vector from = displaced(src, i, j), to = displaced(dest, i, j);
        if (!store(p, to, fetch(p, from))) return false;
        if (!move || (from.x == to.x && from.y == to.y)) return true;
        return store(p, from, ' ');
    });
}

void toys_copy_low(ip* p) { copy_box(p, false, false); }
void toys_copy_high(ip* p) { copy_box(p, true, false); }
void toys_move_low(ip* p) { copy_box(p, false, true); }
void toys_move_high(ip* p) { copy_box(p, true, true); }

// S (c size least -- ): the box filled with c.
void toys_fill(ip* p) {
    const fpi_vector least = fpi_pop_vector(p), size = fpi_pop_vector(p);
    const cell c = ip_pop(p);
    if (!box_walkable(p, size)) return;
    walk_box(size, false, [&](cell i, cell j) { return store(p, displaced(least, i, j), c); });
}

// F (cells... i j v -- ): j rows of i cells written from the stack, the first popped at v, each
// row along +x and the rows along +y.
void toys_write_matrix(ip* p) {
    const fpi_vector at = fpi_pop_vector(p);
    const cell rows = ip_pop(p), width = ip_pop(p);
    const fpi_vector size{width, rows};
    if (!box_walkable(p, size)) return;
    walk_box(size, false, [&](cell i, cell j) { return store(p, displaced(at, i, j), ip_pop(p)); });
}

// G (i j v -- cells...): the inverse of F, j rows of i cells pushed so that the cell at v ends on
// top.
void toys_read_matrix(ip* p) {
    const fpi_vector at = fpi_pop_vector(p);
    const cell rows = ip_pop(p), width = ip_pop(p);
    const fpi_vector size{width, rows};
    if (!box_walkable(p, size)) return;
    walk_box(size, true, [&](cell i, cell j) {
        ip_push(p, fetch(p, displaced(at, i, j)));
        return !p->halted;
    });
}

// J and O (n -- ): the column (or row) through the IP, as far as the bounds reach, shifted n
// cells along it, starting at its far end so that no cell is overwritten before it is read. The
// cells it leaves behind keep their contents, and the IP stays where it is.
void shift_line(ip* p, bool column) {
    const cell n = ip_pop(p);
    const bfspace* space = p->space;
    const cell first = column ? space->min_y : space->min_x;
    const cell last = column ? space->max_y : space->max_x;
    if (wide_cell{last} - first + 1 > toys_most_cells) {
        ip_reverse(p);
        return;
    }
    if (n == 0 || last < first) return;
    const fpi_vector through{p->x, p->y};
    for (cell k = 0; k <= last - first; ++k) {
        const cell along = n > 0 ? last - k : first + k;
        const fpi_vector from =
            column ? fpi_vector{through.x, along} : fpi_vector{along, through.y};
        const fpi_vector to = column ? displaced(from, 0, n) : displaced(from, n, 0);
        if (!store(p, to, fetch(p, from))) return;
    }
}

void toys_shift_column(ip* p) { shift_line(p, true); }
void toys_shift_row(ip* p) { shift_line(p, false); }

// A (c n -- c...): n copies of c; n < 0 reflects, as n > toys_most_cells does. The pushes stop
// at the first that finds the stack full, since every one after it would be dropped as well.
void toys_copies(ip* p) {
    const cell n = ip_pop(p), c = ip_pop(p);
    if (n < 0 || n > toys_most_cells) {
        ip_reverse(p);
        return;
    }
    for (cell i = 0; i < n && !p->halted; ++i) {
        const int held = ip_stack_measure(p);
        ip_push(p, c);
        if (ip_stack_measure(p) == held) return;
    }
}

// B (a b -- a+b a-b)
void toys_butterfly(ip* p) {
    const cell b = ip_pop(p), a = ip_pop(p);
    ip_push(p, cell_add(a, b));
    ip_push(p, cell_sub(a, b));
}

void toys_decrement(ip* p) { ip_push(p, cell_sub(ip_pop(p), 1)); }
void toys_increment(ip* p) { ip_push(p, cell_add(ip_pop(p), 1)); }
void toys_negate(ip* p) { ip_push(p, cell_neg(ip_pop(p))); }

// E and P: the sum and the product of the whole TOSS, which they empty (0 and 1 when it is).
void toys_sum(ip* p) {
    cell sum = 0;
    while (ip_stack_measure(p) > 0) sum = cell_add(sum, ip_pop(p));
    ip_push(p, sum);
}

void toys_product(ip* p) {
    cell product = 1;
    while (ip_stack_measure(p) > 0) product = cell_mul(product, ip_pop(p));
    ip_push(p, product);
}

// H (a b -- r): a shifted left by b, or right by -b when b < 0, the right shift keeping the sign.
// A shift by the width of a cell or more is as far as one bit at a time would take it: 0, or
// -1 for a negative a shifted right.
cell shifted(cell a, cell b) {
    if (b >= 0) return b >= bits_per_cell ? 0 : static_cast<cell>(static_cast<ucell>(a) << b);
    const std::int64_t right = cell_magnitude(b);
    if (right >= bits_per_cell) return a < 0 ? -1 : 0;
    return a >> right;
}

void toys_shift_bits(ip* p) {
    const cell b = ip_pop(p), a = ip_pop(p);
    ip_push(p, shifted(a, b));
}

// L and R ( -- c): the cell beside the IP, on its left or its right as `[` or `]` would turn it.
void push_beside(ip* p, char turn) {
    const plain::delta side = plain::turned(turn, {p->dx, p->dy});
    ip_push(p, fetch(p, {cell_add(p->x, side.dx), cell_add(p->y, side.dy)}));
}

void toys_left_cell(ip* p) { push_beside(p, '['); }
void toys_right_cell(ip* p) { push_beside(p, ']'); }

// Q (c -- ): c written into the cell behind the IP.
void toys_store_behind(ip* p) {
    const cell c = ip_pop(p);
    store(p, {cell_sub(p->x, p->dx), cell_sub(p->y, p->dy)}, c);
}

// T (d -- ): `_` when d is 0, `|` when d is 1, through their own handlers; funge-space has no
// third dimension for `m`, so any other d reflects.
void toys_branch(ip* p) {
    const cell d = ip_pop(p);
    if (d == 0 || d == 1)
        instable[(d == 0 ? '_' : '|') - 32](p);
    else
        ip_reverse(p);
}

// U: turns as `?` does, through its handler, and writes the arrow of the way it took over itself.
void toys_tumbler(ip* p) {
    instable['?' - 32](p);
    const plain::delta way{p->dx, p->dy};
    const char arrow = way == plain::east    ? '>'
                       : way == plain::west  ? '<'
                       : way == plain::north ? '^'
                                             : 'v';
    store(p, {p->x, p->y}, arrow);
}

// W (c v -- ): waits until the cell at v (with the storage offset) is no longer less than c.
// Equal: goes on. Less: puts c and v back and steps back one delta, so that the next tick runs W
// again. Greater: reflects. A lone IP has no other to change the cell, so it waits for ever.
void toys_wait(ip* p) {
    const fpi_vector v = fpi_pop_vector(p);
    const cell c = ip_pop(p);
    const cell there = fi_get_at(p, v.x, v.y);
    if (there == c) return;
    if (there > c) {
        ip_reverse(p);
        return;
    }
    ip_push(p, c);
    fpi_push_vector(p, v);
    p->x = cell_sub(p->x, p->dx);
    p->y = cell_sub(p->y, p->dy);
}

// X and Y: one cell east or south, before the ordinary move; Z would be a third dimension's.
void toys_east(ip* p) { p->x = cell_add(p->x, 1); }
void toys_south(ip* p) { p->y = cell_add(p->y, 1); }

// One row per letter of TOYS_letters, in its order, with the letter's nickname.
constexpr fingerprint_letter TOYS_table[] = {
    {'A', toys_copies},        // gable
    {'B', toys_butterfly},     // pair of shoes
    {'C', toys_copy_low},      // bracelet
    {'D', toys_decrement},     // toilet seat
    {'E', toys_sum},           // pitchfork head
    {'F', toys_write_matrix},  // calipers
    {'G', toys_read_matrix},   // counterclockwise
    {'H', toys_shift_bits},    // pair of stilts
    {'I', toys_increment},     // doric column
    {'J', toys_shift_column},  // fishhook
    {'K', toys_copy_high},     // scissors
    {'L', toys_left_cell},     // corner
    {'M', toys_move_low},      // kittycat
    {'N', toys_negate},        // lightning bolt
    {'O', toys_shift_row},     // boulder
    {'P', toys_product},       // mailbox
    {'Q', toys_store_behind},  // necklace
    {'R', toys_right_cell},    // can opener
    {'S', toys_fill},          // chicane
    {'T', toys_branch},        // barstool
    {'U', toys_tumbler},       // tumbler
    {'V', toys_move_high},     // dixiecup
    {'W', toys_wait},          // television antenna
    {'X', toys_east},          // buried treasure
    {'Y', toys_south},         // slingshot
    {'Z', ip_reverse},         // barn door
    {0, nullptr},
};

}  // namespace

void semantics_TOYS(ip* p, int flag) { semantics_table(p, flag, TOYS_table); }

}  // namespace ZELK_CELL_NAMESPACE
