// Motion of the IP through funge-space: reflection, the wrap at the bounds, and the move past
// spaces and `;` sections, a block at a time where it can.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <tuple>
#include <utility>

#include "f98ip.h"
#include "f98ip_wrap.h"
#include "flags.h"

void ip_reverse(ip* p) {
    p->dx = cell_neg(p->dx);
    p->dy = cell_neg(p->dy);
}

void ip_backtrack(ip* p) {
    const bfspace* s = p->space;
    std::uint64_t rx, ry;
    const bool empty = s->max_x < s->min_x || s->max_y < s->min_y;
    auto residue = [](cell c) { return std::uint64_t{static_cast<std::uint32_t>(c)}; };
    auto width = [](cell lo, cell hi) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo + 1);
    };
    // The wrap walks back along the reversed delta to the far edge of the rectangle.
    if (empty ||
        !ip_wrap_target(
            32,
            {residue(p->x), residue(cell_neg(p->dx)), residue(s->min_x), width(s->min_x, s->max_x)},
            {residue(p->y), residue(cell_neg(p->dy)), residue(s->min_y), width(s->min_y, s->max_y)},
            &rx, &ry)) {
        p->stranded = 1;
        p->halted = 1;
        p->exit_code = 1;
        return;
    }
    p->x = static_cast<cell>(static_cast<std::uint32_t>(rx));
    p->y = static_cast<cell>(static_cast<std::uint32_t>(ry));
}

static void write_skip_mark() { std::fputs(" \b", stdout); }

namespace {

using i64 = std::int64_t;

i64 floor_div(i64 a, i64 b) { return a / b - (a % b != 0 && a < 0); }  // b > 0
i64 ceil_div(i64 a, i64 b) { return -floor_div(-a, b); }               // b > 0

// The steps s >= 1 at which pos + s * delta lies in [lo, hi] on one axis, narrowed into
// [first, last]; first > last when there are none.
void narrow_to_range(i64 pos, i64 delta, i64 lo, i64 hi, i64& first, i64& last) {
    if (delta == 0) {
        if (pos < lo || pos > hi) last = 0;
        return;
    }
    if (delta < 0) {  // mirror the axis
        pos = -pos;
        delta = -delta;
        std::swap(lo, hi);
        lo = -lo;
        hi = -hi;
    }
    first = std::max(first, ceil_div(lo - pos, delta));
    last = std::min(last, floor_div(hi - pos, delta));
}

// Steps from (x, y), inside the bounds, that the walk along (dx, dy) can take before it would
// step into an existing block or out of the bounds: every position on the way lies in a block
// that does not exist. Within the bounds no coordinate wraps, so plain 64-bit arithmetic does.
i64 steps_through_absent_blocks(const bfspace* space, cell x, cell y, cell dx, cell dy) {
    i64 first = 1, last = i64{1} << 33;  // the steps that stay within the bounds (fewer than 2^32)
    narrow_to_range(x, dx, space->min_x, space->max_x, first, last);
    narrow_to_range(y, dy, space->min_y, space->max_y, first, last);
    i64 entry = last + 1;
    bfspace_each_block(space, [&](const keytree& block) {
        i64 block_first = first, block_last = entry - 1;
        const i64 left = i64{block.key_x} * 16, top = i64{block.key_y} * 16;
        narrow_to_range(x, dx, left, left + 15, block_first, block_last);
        narrow_to_range(y, dy, top, top + 15, block_first, block_last);
        if (block_first <= block_last) entry = block_first;
    });
    return entry - 1;
}

// Further steps of `delta` from `v` that stay within [lo, hi], which holds v.
i64 steps_within(cell v, cell delta, cell lo, cell hi) {
    if (delta == 1) return static_cast<i64>(hi) - v;  // the common deltas, undivided
    if (delta == -1) return static_cast<i64>(v) - lo;
    if (delta > 0) return (static_cast<i64>(hi) - v) / delta;
    if (delta < 0) return (static_cast<i64>(v) - lo) / -static_cast<i64>(delta);
    return 15;  // a block is 16 cells across: never more steps than that on the other axis
}

// Further steps from (x, y), which lies within the bounds, that stay within both its block and
// the bounds.
cell steps_within_block(const bfspace* space, cell x, cell y, cell dx, cell dy) {
    const i64 along_x =
        steps_within(x, dx, std::max(x & ~15, space->min_x), std::min(x | 15, space->max_x));
    const i64 along_y =
        steps_within(y, dy, std::max(y & ~15, space->min_y), std::min(y | 15, space->max_y));
    return static_cast<cell>(std::min(along_x, along_y));
}

// Further steps that a walk from (x, y), inside the bounds and in a block that does not exist,
// can take meeting nothing but spaces: to the end of this block along the delta, or, after more
// absent blocks in a row than there are blocks, straight on to the first block on the way or
// the edge of the bounds. Crossing an empty stretch of the whole cell range then costs about as
// much as the blocks crossed so far.
cell steps_through_absence(const bfspace* space, cell x, cell y, cell dx, cell dy,
                           std::size_t& absent_in_a_row) {
    if (++absent_in_a_row > bfspace_block_count(space) + 8) {
        absent_in_a_row = 0;
        return static_cast<cell>(steps_through_absent_blocks(space, x, y, dx, dy));
    }
    return steps_within_block(space, x, y, dx, dy);
}

// The step t >= 0 at which a walk from (x, y) along (dx, dy) meets (to_x, to_y), where all four
// lie in one block (coordinates within it, 0 to 15); -1 when it never does.
cell step_onto(int x, int y, cell dx, cell dy, int to_x, int to_y) {
    if (dx == 0 && dy == 0) return x == to_x && y == to_y ? 0 : -1;
    const int along = dx != 0 ? to_x - x : to_y - y;
    const cell delta = dx != 0 ? dx : dy;
    cell t;
    if (delta == 1 || delta == -1) {  // the common deltas, undivided
        t = along * delta;
    } else {
        if (along % delta != 0) return -1;
        t = along / delta;
    }
    // The other axis may have a delta of any size: in 64 bits the product cannot overflow.
    if (t < 0 || x + i64{t} * dx != to_x || y + i64{t} * dy != to_y) return -1;
    return t;
}

// Of the k further steps from the cell at `index` of a sparse block along (dx, dy), the number
// taken before the first cell for which `stop` holds (k when none does before the last), and
// that cell. Only its non-space cells can stop a walk that spaces do not, so the walk looks at
// those alone, and leaves the block sparse.
template <typename Stop>
[[gnu::noinline]] std::pair<cell, cell> steps_in_sparse_block(const keytree* block, int index,
                                                              cell dx, cell dy, cell k,
                                                              bool space_stops, Stop stop) {
    if (!space_stops) {
        cell first = k + 1, found = ' ';
        bfspace_each_sparse_cell(block, [&](int i, cell v) {
            if (!stop(v)) return;
            const cell t = step_onto(index >> 4, index & 15, dx, dy, i >> 4, i & 15);
            if (t >= 0 && t < first) first = t, found = v;
        });
        return first <= k ? std::pair{first, found} : std::pair{k, cell{' '}};
    }
    const int stride = dx * 16 + dy;  // within the block, so small
    cell taken = 0, c = bfspace_sparse_cell(block, index);
    while (!stop(c) && taken < k) {
        ++taken;
        index += stride;
        c = bfspace_sparse_cell(block, index);
    }
    return {taken, c};
}

// Steps on from the IP's position as ip_advance does, wrap included, to the first cell for
// which `stop` holds, and returns that cell (a space when the IP is stranded). The walk goes a
// block at a time: within a dense block and the bounds the next cell is a fixed distance further
// on in the block's array; a sparse block is searched for its cells on the way. A block that
// does not exist holds only spaces, so when a space does not stop the walk it crosses such a
// block, and long stretches of them, at once. Leaving the bounds wraps as stepping does.
template <typename Stop>
cell walk_to(ip* p, Stop stop) {
    bfspace* space = p->space;
    const bool space_stops = stop(' ');
    cell x = p->x, y = p->y;
    const cell dx = p->dx, dy = p->dy;
    std::size_t absent_in_a_row = 0;
    for (;;) {
        x = cell_add(x, dx);
        y = cell_add(y, dy);
        if (!bfspace_inbounds(space, x, y)) [[unlikely]] {
            p->x = x;
            p->y = y;
            ip_backtrack(p);
            if (p->stranded) return ' ';
            x = p->x;
            y = p->y;
        }
        const keytree* block = bfspace_block(space, x, y);
        if (!block && !space_stops) {
            const cell k = steps_through_absence(space, x, y, dx, dy, absent_in_a_row);
            x = cell_add(x, cell_mul(k, dx));
            y = cell_add(y, cell_mul(k, dy));
            continue;
        }
        absent_in_a_row = 0;
        if (!block) {
            p->x = x;
            p->y = y;
            return ' ';
        }
        const cell k = steps_within_block(space, x, y, dx, dy);
        cell taken = 0, c;  // of the k further steps, and the cell reached
        if (bfspace_is_dense(block)) [[likely]] {
            const cell* at = bfspace_cells(block) + bfspace_cell_index(x, y);
            const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(dx) * 16 + dy;
            while (!stop(*at) && taken < k) {
                ++taken;
                at += stride;
            }
            c = *at;
        } else {
            std::tie(taken, c) = steps_in_sparse_block(block, bfspace_cell_index(x, y), dx, dy, k,
                                                       space_stops, stop);
        }
        if (stop(c)) {
            p->x = cell_add(x, cell_mul(taken, dx));
            p->y = cell_add(y, cell_mul(taken, dy));
            return c;
        }
        x = cell_add(x, cell_mul(k, dx));
        y = cell_add(y, cell_mul(k, dy));
    }
}

}  // namespace

void ip_skipto(ip* p, cell value) {
    if (fast) {
        walk_to(p, [value](cell c) { return c == value; });
        return;
    }
    ip_advance(p);
    while (!p->stranded && bfspace_fetch(p->space, p->x, p->y) != value) {
        ip_advance(p);
        write_skip_mark();
    }
}

// Past a `;` section: to its closing `;` and one step beyond.
static void skip_section(ip* p) {
    ip_skipto(p, ';');
    if (!p->stranded) ip_advance(p);
}

// Advances past a run of spaces to the first cell that is not one, and returns that cell.
static cell pass_spaces(ip* p) {
    return walk_to(p, [](cell c) { return c != ' '; });
}

cell ip_move_on(ip* p, cell here) {
    while (!p->stranded) {
        switch (ip_rule_for(here, p->stringmode, p->space_seen, b93)) {
            case ip_stops: return here;
            case ip_skips_section: skip_section(p); break;
            case ip_passes_space:
                if (fast) {
                    here = pass_spaces(p);
                    continue;
                }
                ip_advance(p);
                write_skip_mark();
                break;
        }
        here = bfspace_fetch(p->space, p->x, p->y);
    }
    return ' ';
}
