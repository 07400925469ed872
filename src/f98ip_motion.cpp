// Motion of the IP through funge-space: reflection, the wrap at the bounds, and the move past
// spaces and `;` sections, a block at a time where it can, which stops the run when it can never
// find an instruction.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <tuple>
#include <utility>

#include "f98ip.h"
#include "f98ip_wrap.h"
#include "flags.h"

inline namespace ZELK_CELL_NAMESPACE {

void ip_reverse(ip* p) {
    p->dx = cell_neg(p->dx);
    p->dy = cell_neg(p->dy);
}

namespace {

// Twice a cell's width: coordinate arithmetic on the ring of cells without overflow.
using uwide = uwide_cell;
using wide = wide_cell;

uwide residue(cell c) { return static_cast<ucell>(c); }

// One axis of the IP's line of travel for the ring arithmetic of the wrap: the position, the
// delta, and the range [lo, hi] of the rectangle.
wrap_axis ring_axis(cell pos, cell delta, cell lo, cell hi) {
    return {residue(pos), residue(delta), residue(lo), static_cast<uwide>(wide{hi} - lo + 1)};
}

}  // namespace

void ip_backtrack(ip* p) {
    const bfspace* s = p->space;
    uwide rx, ry;
    const bool empty = s->max_x < s->min_x || s->max_y < s->min_y;
    // The wrap walks back along the reversed delta to the far edge of the rectangle.
    if (empty ||
        !ip_wrap_target(bits_per_cell, ring_axis(p->x, cell_neg(p->dx), s->min_x, s->max_x),
                        ring_axis(p->y, cell_neg(p->dy), s->min_y, s->max_y), &rx, &ry)) {
        p->stranded = ip_off_the_space;
        p->halted = 1;
        p->exit_code = 1;
        return;
    }
    p->x = static_cast<cell>(static_cast<ucell>(rx));
    p->y = static_cast<cell>(static_cast<ucell>(ry));
}

namespace {

wide floor_div(wide a, wide b) { return a / b - (a % b != 0 && a < 0); }  // b > 0
wide ceil_div(wide a, wide b) { return -floor_div(-a, b); }               // b > 0

// The steps s >= 1 at which pos + s * delta lies in [lo, hi] on one axis, narrowed into
// [first, last]; first > last when there are none.
void narrow_to_range(wide pos, wide delta, wide lo, wide hi, wide& first, wide& last) {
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

// Whether a step along `delta` can carry a coordinate in [lo, hi] past an end of the cell range
// and into [lo, hi] again: then a walk can go round the ring without leaving the bounds.
bool wraps_within(cell lo, cell hi, cell delta) {
    const wide stride = delta < 0 ? -wide{delta} : wide{delta};
    return wide{hi} - lo + 1 + stride > wide{1} << bits_per_cell;
}

// steps_through_absent_blocks where the walk can go round the ring within the bounds, worked out
// with the ring arithmetic of the wrap. A walk that meets no block and never leaves the bounds
// is given a whole ring less one step, after which it is back in front of where it set out.
wide steps_round_absent_blocks(const bfspace* space, cell x, cell y, cell dx, cell dy) {
    const cell x1 = cell_add(x, dx), y1 = cell_add(y, dy);  // the first step
    uwide steps = ip_wrap_exit(bits_per_cell, ring_axis(x1, dx, space->min_x, space->max_x),
                               ring_axis(y1, dy, space->min_y, space->max_y));
    bfspace_each_block(space, [&](const keytree& block) {
        const cell left = cell_mul(block.key_x, 16), top = cell_mul(block.key_y, 16);
        steps = std::min(steps, ip_wrap_entry(bits_per_cell, ring_axis(x1, dx, left, left + 15),
                                              ring_axis(y1, dy, top, top + 15)));
    });
    return static_cast<wide>(std::min(steps, (uwide{1} << bits_per_cell) - 1));
}

// Steps from (x, y), inside the bounds, that the walk along (dx, dy) can take before it would
// step into an existing block or out of the bounds: every position on the way lies in a block
// that does not exist. Unless the bounds are nearly the whole cell range, no coordinate wraps
// within them, so plain arithmetic at twice a cell's width does. Out of line: it is called only
// after a long run of absent blocks, and the walk that calls it is kept small.
[[gnu::noinline]] wide steps_through_absent_blocks(const bfspace* space, cell x, cell y, cell dx,
                                                   cell dy) {
    if (wraps_within(space->min_x, space->max_x, dx) ||
        wraps_within(space->min_y, space->max_y, dy)) [[unlikely]]
        return steps_round_absent_blocks(space, x, y, dx, dy);
    // The steps that stay within the bounds: fewer than the cells of the ring.
    wide first = 1, last = wide{1} << (bits_per_cell + 1);
    narrow_to_range(x, dx, space->min_x, space->max_x, first, last);
    narrow_to_range(y, dy, space->min_y, space->max_y, first, last);
    wide entry = last + 1;
    bfspace_each_block(space, [&](const keytree& block) {
        wide block_first = first, block_last = entry - 1;
        const wide left = wide{block.key_x} * 16, top = wide{block.key_y} * 16;
        narrow_to_range(x, dx, left, left + 15, block_first, block_last);
        narrow_to_range(y, dy, top, top + 15, block_first, block_last);
        if (block_first <= block_last) entry = block_first;
    });
    return entry - 1;
}

// Further steps of `delta` from `v` that stay within [lo, hi], which holds v.
wide steps_within(cell v, cell delta, cell lo, cell hi) {
    if (delta == 1) return static_cast<wide>(hi) - v;  // the common deltas, undivided
    if (delta == -1) return static_cast<wide>(v) - lo;
    if (delta > 0) return (static_cast<wide>(hi) - v) / delta;
    if (delta < 0) return (static_cast<wide>(v) - lo) / -static_cast<wide>(delta);
    return 15;  // a block is 16 cells across: never more steps than that on the other axis
}

// Further steps from (x, y), which lies within the bounds, that stay within both its block and
// the bounds.
cell steps_within_block(const bfspace* space, cell x, cell y, cell dx, cell dy) {
    const wide along_x =
        steps_within(x, dx, std::max(x & ~15, space->min_x), std::min(x | 15, space->max_x));
    const wide along_y =
        steps_within(y, dy, std::max(y & ~15, space->min_y), std::min(y | 15, space->max_y));
    return static_cast<cell>(std::min(along_x, along_y));
}

// The extent of the line of blocks that a walk along a row or a column from (x, y) keeps to:
// the one held, or else, once the absent blocks crossed in lines not held add up to the blocks
// there are, the one found by looking through them all. Null while it is not known.
const block_line* line_of_travel(bfspace* space, cell x, cell y, cell dy) {
    const bool column = dy != 0;
    const cell key = column ? x >> 4 : y >> 4;
    if (const block_line* line = bfspace_held_line(space, column, key)) return line;
    if (++space->absent_crossed <= bfspace_block_count(space)) return nullptr;
    space->absent_crossed = 0;
    return bfspace_find_line(space, column, key);
}

// Further steps from `v`, in an absent block `key` of a line whose blocks are `line`, that
// cross only absent blocks of the line: when no block of it lies ahead along `delta`, to the
// edge [lo, hi] of the bounds, and when all of them do, up to the first; else -1. v lies in
// [lo, hi].
wide steps_past_line_ends(const block_line& line, cell key, cell v, cell delta, cell lo, cell hi) {
    if (line.first > line.last || (delta > 0 ? key > line.last : key < line.first))
        return steps_within(v, delta, lo, hi);
    if (delta > 0 && key < line.first) return steps_within(v, delta, lo, line.first * 16 - 1);
    if (delta < 0 && key > line.last) return steps_within(v, delta, line.last * 16 + 16, hi);
    return -1;
}

// A walk's run of absent blocks since it last met a block.
struct absent_run {
    std::size_t blocks = 0;  // absent blocks crossed, up to the last look through every block
    // The walk was found between the first and the last block of its line, where it stays until
    // it meets a block or wraps: the line's extent is looked at again only then. (A step longer
    // than a block can pass the line's last block unseen; the walk then goes on block by block.)
    bool within_line = false;
};

// Further steps that a walk along a row or a column from (x, y), inside the bounds and in a
// block that does not exist, can take past the ends of its line of blocks: to the edge of the
// bounds when no block lies ahead, to the first block when all of them do; else -1, and when
// the line's extent is known the run is marked within the line. Out of line: a run of absent
// blocks calls it once, and the block-by-block walk after that is kept small.
[[gnu::noinline]] wide steps_past_line_of_travel(bfspace* space, cell x, cell y, cell dx, cell dy,
                                                 absent_run& run) {
    const block_line* line = line_of_travel(space, x, y, dy);
    if (!line) return -1;
    const wide k = dy == 0 ? steps_past_line_ends(*line, x >> 4, x, dx, space->min_x, space->max_x)
                           : steps_past_line_ends(*line, y >> 4, y, dy, space->min_y, space->max_y);
    if (k < 0) run.within_line = true;
    return k;
}

// Further steps that a walk from (x, y), inside the bounds and in a block that does not exist,
// can take meeting nothing but spaces: along a row or a column with no block ahead, or only
// blocks some way ahead, straight to the edge of the bounds or to the first of them; else to
// the end of this block along the delta, or, after more absent blocks in a row than there are
// blocks, straight on to the first block on the way or the edge of the bounds. Crossing an
// empty stretch of the whole cell range then costs about as much as the blocks crossed so far.
//
// Every absent block counts towards the jump, the line's ends included: a delta far longer than
// the bounds takes no step within them, and a walk that lands in an absent block again and again
// after each wrap would otherwise never make the jump, which finds the first block along the
// whole line of travel.
cell steps_through_absence(bfspace* space, cell x, cell y, cell dx, cell dy, absent_run& run) {
    if (++run.blocks > bfspace_block_count(space) + 8) {
        run.blocks = 0;
        return static_cast<cell>(steps_through_absent_blocks(space, x, y, dx, dy));
    }
    if (!run.within_line && (dx == 0) != (dy == 0)) {
        const wide k = steps_past_line_of_travel(space, x, y, dx, dy, run);
        if (k >= 0) return static_cast<cell>(k);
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
    // The other axis may have a delta of any size: at twice a cell's width the product cannot
    // overflow.
    if (t < 0 || x + wide{t} * dx != to_x || y + wide{t} * dy != to_y) return -1;
    return t;
}

// How far one step along (dx, dy) goes in a block's array of cells, for a walk with further steps
// in the block (k > 0), so that both deltas are below 16 across; 0 for a walk with none, whose
// delta may be of any size.
std::ptrdiff_t block_stride(cell dx, cell dy, cell k) {
    return k > 0 ? static_cast<std::ptrdiff_t>(dx) * 16 + dy : 0;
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
    const auto stride = static_cast<int>(block_stride(dx, dy, k));
    cell taken = 0, c = bfspace_sparse_cell(block, index);
    while (!stop(c) && taken < k) {
        ++taken;
        index += stride;
        c = bfspace_sparse_cell(block, index);
    }
    return {taken, c};
}

// How far one move has got, to tell a move that can never end. The walk of a move is periodic
// from its first cell on: it goes round the run of in-bounds positions it is in (its whole line
// when that never leaves the bounds), each step out of the run wrapping back to the run's start.
// What the move does at a cell depends only on the cell and on whether it is inside a `;`
// section, so after two periods it is back where it set out, in the same state: if it has found
// no instruction by then, it never will.
struct move_walk {
    cell from_x, from_y;  // where the IP stood when the move began
    // Walk segments left before the period is worked out: most moves end long before, and never
    // pay for it. From then on the steps are counted, up to the limit that proves the move
    // endless, twice the period.
    unsigned segments_left = 1024;
    uwide steps = 0, limit = 0;
};

// Strands the IP on a move that can never end, back where the move began.
void strand_endless(ip* p, const move_walk& w) {
    p->x = w.from_x;
    p->y = w.from_y;
    p->stranded = ip_no_instruction;
    p->halted = 1;
    p->exit_code = 1;
}

// Counts `n` more steps of a move that now stands at (x, y), inside the bounds, with no
// instruction found on the way. True when that proves the move endless.
bool walked(move_walk& w, const ip* p, cell x, cell y, uwide n) {
    if (w.segments_left > 0) [[likely]] {
        if (--w.segments_left == 0) {
            const bfspace* s = p->space;
            w.steps = 0;
            w.limit = 2 * ip_wrap_cycle(bits_per_cell, ring_axis(x, p->dx, s->min_x, s->max_x),
                                        ring_axis(y, p->dy, s->min_y, s->max_y));
        }
        return false;
    }
    w.steps += n;
    return w.steps >= w.limit;
}

// Steps on from the IP's position as ip_advance does, wrap included, to the first cell for
// which `stop` holds, and returns that cell (a space when the IP is stranded). The walk goes a
// block at a time: within a dense block and the bounds the next cell is a fixed distance further
// on in the block's array; a sparse block is searched for its cells on the way. A block that
// does not exist holds only spaces, so when a space does not stop the walk it crosses such a
// block, and long stretches of them, at once. Leaving the bounds wraps as stepping does. The
// steps count towards the move `w`.
template <typename Stop>
cell walk_to(ip* p, Stop stop, move_walk& w) {
    bfspace* space = p->space;
    const bool space_stops = stop(' ');
    cell x = p->x, y = p->y;
    const cell dx = p->dx, dy = p->dy;
    absent_run absent;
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
            absent.within_line = false;
        }
        const keytree* block = bfspace_block(space, x, y);
        if (!block && !space_stops) {
            const cell k = steps_through_absence(space, x, y, dx, dy, absent);
            x = cell_add(x, cell_mul(k, dx));
            y = cell_add(y, cell_mul(k, dy));
            if (walked(w, p, x, y, uwide{static_cast<ucell>(k)} + 1)) [[unlikely]] {
                strand_endless(p, w);
                return ' ';
            }
            continue;
        }
        absent = {};
        if (!block) {
            p->x = x;
            p->y = y;
            return ' ';
        }
        const cell k = steps_within_block(space, x, y, dx, dy);
        cell taken = 0, c;  // of the k further steps, and the cell reached
        if (bfspace_is_dense(block)) [[likely]] {
            int at = bfspace_cell_index(x, y);
            const int stride = static_cast<int>(block_stride(dx, dy, k));
            while (!stop(bfspace_dense_cell(block, at)) && taken < k) {
                ++taken;
                at += stride;
            }
            c = bfspace_dense_cell(block, at);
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
        if (walked(w, p, x, y, uwide{static_cast<ucell>(k)} + 1)) [[unlikely]] {
            strand_endless(p, w);
            return ' ';
        }
    }
}

auto is_semicolon = [](cell c) { return c == ';'; };
auto is_not_space = [](cell c) { return c != ' '; };

// ---- the move in fast mode ---------------------------------------------------------------

// Past the rest of a `;` section, from its opening `;` or a cell inside it, and one step beyond
// its closing `;`.
void finish_section(ip* p, move_walk& w) {
    walk_to(p, is_semicolon, w);
    if (p->stranded) return;
    ip_advance(p);
    if (!p->stranded && walked(w, p, p->x, p->y, 1)) strand_endless(p, w);
}

// The move on from `here`, the cell under the IP, looked at from outside any `;` section.
cell move_quietly(ip* p, cell here, move_walk& w) {
    while (!p->stranded) {
        switch (ip_rule_for(here, p->stringmode, p->space_seen, b93)) {
            case ip_stops: return here;
            case ip_skips_section: finish_section(p, w); break;
            case ip_passes_space: here = walk_to(p, is_not_space, w); continue;
        }
        here = bfspace_fetch(p->space, p->x, p->y);
    }
    return ' ';
}

// ---- the move under -F, which marks every cell it passes ---------------------------------

// Cells that a move under -F passes before it looks ahead, unless it wraps before that.
constexpr uwide cells_before_look_ahead = 16;

void write_skip_mark() { std::fputs(" \b", stdout); }

// How far a move under -F has got: it marks every cell it passes.
struct marked_walk {
    cell from_x, from_y;  // where the IP stood when the move began
    uwide steps = 0;
    bool wrapped = false;  // a step has wrapped
    bool ends = false;     // a look-ahead has found that the move ends
};

// One advance of the move, and the mark of the cell passed when `mark` is set.
void step_marking(ip* p, marked_walk& w, bool mark) {
    ip_march(p);
    if (!bfspace_inbounds(p->space, p->x, p->y)) [[unlikely]] {
        ip_backtrack(p);
        w.wrapped = true;
    }
    ++w.steps;
    if (mark) write_skip_mark();
}

// Marking every cell, a move that never ends would write for ever, so once it has wrapped or
// gone some way it looks ahead, once: `walk_quietly` walks the rest of it quietly from the IP's
// position. When that finds no end, the IP is left stranded as in fast mode; otherwise it is put
// back, and the move goes on marking the cells it passes.
bool look_ahead_due(const marked_walk& w) {
    return !w.ends && (w.wrapped || w.steps >= cells_before_look_ahead);
}

template <typename WalkQuietly>
bool ends_ahead(ip* p, marked_walk& w, WalkQuietly walk_quietly) {
    const cell x = p->x, y = p->y;
    const int space_seen = p->space_seen;
    move_walk quiet{w.from_x, w.from_y};
    walk_quietly(quiet);
    if (p->stranded) return false;
    p->x = x;
    p->y = y;
    p->space_seen = space_seen;
    w.ends = true;
    return true;
}

// Advances at least once, and on until the cell under the IP is `value`, marking each cell
// passed after the first advance. `ends` looks ahead from a cell on the way.
template <typename Ends>
void skip_marking(ip* p, cell value, marked_walk& w, Ends ends) {
    step_marking(p, w, false);
    while (!p->stranded && bfspace_fetch(p->space, p->x, p->y) != value) {
        if (look_ahead_due(w) && !ends()) return;
        step_marking(p, w, true);
    }
}

void skip_section_marking(ip* p, marked_walk& w) {
    skip_marking(p, ';', w, [&] {
        return ends_ahead(p, w, [&](move_walk& quiet) {
            finish_section(p, quiet);
            move_quietly(p, bfspace_fetch(p->space, p->x, p->y), quiet);
        });
    });
    if (!p->stranded) step_marking(p, w, false);
}

cell move_marking(ip* p, cell here, marked_walk& w) {
    while (!p->stranded) {
        if (look_ahead_due(w) &&
            !ends_ahead(p, w, [&](move_walk& quiet) { move_quietly(p, here, quiet); }))
            return ' ';
        switch (ip_rule_for(here, p->stringmode, p->space_seen, b93)) {
            case ip_stops: return here;
            case ip_skips_section: skip_section_marking(p, w); break;
            case ip_passes_space: step_marking(p, w, true); break;
        }
        here = bfspace_fetch(p->space, p->x, p->y);
    }
    return ' ';
}

}  // namespace

void ip_skipto(ip* p, cell value) {
    auto is_value = [value](cell c) { return c == value; };
    if (fast) {
        move_walk w{p->x, p->y};
        walk_to(p, is_value, w);
        return;
    }
    marked_walk w{p->x, p->y};
    skip_marking(p, value, w, [&] {
        return ends_ahead(p, w, [&](move_walk& quiet) { walk_to(p, is_value, quiet); });
    });
}

cell ip_move_on(ip* p, cell here, cell from_x, cell from_y) {
    if (!fast) {
        marked_walk w{from_x, from_y};
        return move_marking(p, here, w);
    }
    move_walk w{from_x, from_y};
    return move_quietly(p, here, w);
}

}  // namespace ZELK_CELL_NAMESPACE
