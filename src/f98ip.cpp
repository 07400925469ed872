// The instruction pointer: creation and release, the stack-stack accessors, and motion (the
// step, the wrap at the bounds of funge-space, and the move past spaces and `;` sections).
#include "f98ip.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <utility>

#include "zelk.h"

static stack* stack_slots(ip* p) { return reinterpret_cast<stack*>(p->stackstack.base); }

ip* ip_alloc(bfspace* space, int maxcells, int maxstacks) {
    ip* p = new (std::nothrow) ip{};
    if (!p) return nullptr;
    p->x = -1;
    p->dx = 1;
    p->space = space;
    p->maxcells = maxcells;
    p->maxstacks = maxstacks;
    if (!stack_init(&p->stackstack, maxstacks, sizeof(stack))) {
        delete p;
        return nullptr;
    }
    auto* first = static_cast<stack*>(stack_push_placeholder(&p->stackstack));
    if (!first || !stack_init(first, maxcells, sizeof(cell))) {
        stack_release(&p->stackstack);
        delete p;
        return nullptr;
    }
    return p;
}

void ip_free(ip* p) {
    // The slots that hold storage are the first ones, up to the deepest the stack stack went.
    for (int i = 0; i < p->stackstack.capacity && stack_slots(p)[i].base; ++i)
        stack_release(stack_slots(p) + i);
    stack_release(&p->stackstack);
    delete p;
}

int ip_clearstack(ip* p) {
    stack* toss = ip_stack(p);
    if (!toss) return 0;
    stack_clear(toss);
    return 1;
}

static stack* ip_soss(ip* p) { return static_cast<stack*>(stack_read(&p->stackstack, 1)); }

cell ip_pop_soss(ip* p) {
    stack* soss = ip_soss(p);
    void* elem = soss ? stack_pop(soss) : nullptr;
    cell value = 0;
    if (elem) std::memcpy(&value, elem, sizeof value);
    return value;
}

void ip_push_soss(ip* p, cell value) {
    if (stack* soss = ip_soss(p)) stack_push(soss, &value);
}

int ip_allocstack(ip* p) {
    stack& stacks = p->stackstack;
    if (stacks.top >= stacks.capacity - 1) return 0;
    stack* fresh = stack_slots(p) + stacks.top + 1;
    if (!fresh->base && !stack_init(fresh, p->maxcells, sizeof(cell))) return 0;
    fresh->top = -1;
    ++stacks.top;
    return 1;
}

void ip_freestack(ip* p) {
    if (p->stackstack.top >= 0) --p->stackstack.top;
}

int ip_transfer(ip* p, cell count) {
    const cell filler = 0;
    return stack_stack_transfer(&p->stackstack, count, &filler);
}

void ip_pop_string(ip* p, std::string& text) {
    if (stack* toss = ip_stack(p))
        stack_pop_string(toss, text);
    else
        text.clear();
}

void ip_push_string(ip* p, const char* text) {
    if (stack* toss = ip_stack(p)) stack_push_string(toss, text);
}

int ip_stack_measure(ip* p) { return stack_measure(ip_stack(p)); }

int ip_stacks_measure(ip* p) { return stack_measure(&p->stackstack); }

int ip_stack_measure_offset(ip* p, cell depth) {
    return stack_measure(static_cast<stack*>(stack_read(&p->stackstack, depth)));
}

cell ip_stack_peek(ip* p, cell depth) { return ip_stack_peek_peek(p, 0, depth); }

cell ip_stack_peek_peek(ip* p, cell stack_depth, cell depth) {
    auto* s = static_cast<stack*>(stack_read(&p->stackstack, stack_depth));
    void* elem = s ? stack_read(s, depth) : nullptr;
    cell value = 0;
    if (elem) std::memcpy(&value, elem, sizeof value);
    return value;
}

void ip_reverse(ip* p) {
    p->dx = cell_neg(p->dx);
    p->dy = cell_neg(p->dy);
}

// The wrap arithmetic. On each axis the walk is a residue z + k * d modulo the ring, and the
// rectangle's range is the residues [0, width) once z is taken relative to the range's start.
namespace {

using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128;  // for the one product that can pass 2^64

constexpr u64 never = ~u64{0};

// The least k >= 0 with l <= (a * k) mod m <= r, for 0 <= l <= r < m and 0 <= a < m; `never`
// when there is none. Each level either answers directly or recurses on the modulus a <= m / 2
// (reflecting a when it is more than half the ring), so the depth is logarithmic.
u64 first_multiple_in(u64 a, u64 m, u64 l, u64 r) {
    if (l == 0) return 0;
    if (a == 0) return never;
    if (2 * a > m) return first_multiple_in(m - a, m, m - r, m - l);
    const u64 k = (l + a - 1) / a;
    if (a * k <= r) return k;
    // No multiple of a lies in [l, r]: look for the least wrap count y after which one does.
    const u64 y = first_multiple_in((a - m % a) % a, a, l % a, r % a);
    if (y == never) return never;
    return static_cast<u64>((static_cast<u128>(m) * y + l + a - 1) / a);
}

// The least k >= 0 with l <= (b + a * k) mod m <= r, for 0 <= l <= r < m and a, b < m.
u64 first_step_in(u64 a, u64 b, u64 m, u64 l, u64 r) {
    if (b >= l && b <= r) return 0;
    return b < l ? first_multiple_in(a, m, l - b, r - b)
                 : first_multiple_in(a, m, l + m - b, r + m - b);
}

struct axis_walk {
    u64 ring;    // 2^bits
    u64 offset;  // position relative to the range start
    u64 delta;
    u64 width;
};

axis_walk make_walk(int bits, const wrap_axis& a) {
    const u64 ring = u64{1} << bits;
    return {ring, (a.pos - a.start) & (ring - 1), a.delta & (ring - 1), a.width};
}

bool inside(const axis_walk& w) { return w.offset < w.width; }

// Steps after which the walk is back where it started: the ring over the delta's lowest set bit.
u64 walk_period(const axis_walk& w) { return w.delta ? w.ring / (w.delta & (~w.delta + 1)) : 1; }

void walk_on(axis_walk& w, u64 steps) {
    // Unsigned overflow wraps modulo 2^64, of which the ring is a divisor.
    w.offset = (w.offset + steps * w.delta) & (w.ring - 1);
}

// Steps until the walk is next inside its range: 0 when it is now, `never` when it cannot be.
u64 steps_to_enter(const axis_walk& w) {
    return first_step_in(w.delta, w.offset, w.ring, 0, w.width - 1);
}

// Steps until the walk, now inside, is first outside again; `never` when it stays inside.
u64 steps_to_leave(const axis_walk& w) {
    if (w.width >= w.ring) return never;
    return first_step_in(w.delta, w.offset, w.ring, w.width, w.ring - 1);
}

// The entry time by the ratio of the deltas: when a's delta is odd, every position of the walk
// has b = c + e * a (mod ring) with e = b's delta / a's delta, so the a positions at which b is
// in range form intervals, one for each time c + e * a passes the ring's top. When there are
// few of them, the first entry of the walk is the earliest entry of a into one of them.
// Gives false when the ratio does not help; else *t is the entry time or `never`.
bool entry_by_ratio(const axis_walk& a, const axis_walk& b, u64* t) {
    if (a.delta % 2 == 0) return false;
    const u64 mask = a.ring - 1;
    u64 inverse = a.delta;  // Newton's iteration doubles the correct low bits each round
    for (int i = 0; i < 5; ++i) inverse = (inverse * (2 - a.delta * inverse)) & mask;
    u64 e = (b.delta * inverse) & mask;
    u64 c = (b.offset - e * a.offset) & mask;
    // With e past half the ring, count a downward instead: a' = width - 1 - a.
    const bool mirrored = e > a.ring / 2;
    if (mirrored) {
        c = (c + e * (a.width - 1)) & mask;
        e = a.ring - e;
    }
    const u128 top = static_cast<u128>(c) + static_cast<u128>(e) * (a.width - 1);
    const u64 wraps = static_cast<u64>(top / a.ring);
    constexpr u64 most_intervals = 64;
    if (wraps >= most_intervals) return false;
    *t = never;
    for (u64 j = 0; j <= wraps; ++j) {
        // The a' with j * ring <= c + e * a' <= j * ring + width of b - 1.
        const u128 low = static_cast<u128>(j) * a.ring, high = low + b.width - 1;
        if (high < c) continue;
        // With e = 0, b stands still at c, and then only j = 0 (low = 0) is looked at.
        const u128 first = low <= c ? 0 : (low - c + e - 1) / e;
        u128 last = e ? (high - c) / e : a.width - 1;
        if (last > a.width - 1) last = a.width - 1;
        if (first > last) continue;
        u64 lo = static_cast<u64>(first), hi = static_cast<u64>(last);
        if (mirrored) {
            const u64 flipped_lo = a.width - 1 - hi;
            hi = a.width - 1 - lo;
            lo = flipped_lo;
        }
        *t = std::min(*t, first_step_in(a.delta, a.offset, a.ring, lo, hi));
    }
    return true;
}

}  // namespace

int ip_wrap_target(int bits, wrap_axis ax, wrap_axis ay, std::uint64_t* rx, std::uint64_t* ry) {
    axis_walk wx = make_walk(bits, ax), wy = make_walk(bits, ay);
    const u64 ring = wx.ring;
    // Jump to the next moment one axis enters its range until both are inside at once: neither
    // jump can pass the first such moment, since both axes are inside then. Once the search has
    // gone further than the walk's period, the walk never enters.
    const u64 period = std::max(walk_period(wx), walk_period(wy));
    u64 t = 0;
    if (entry_by_ratio(wx, wy, &t) || entry_by_ratio(wy, wx, &t)) {
        if (t == never) return 0;
        walk_on(wx, t);
        walk_on(wy, t);
    }
    while (!(inside(wx) && inside(wy))) {
        const u64 jx = steps_to_enter(wx), jy = steps_to_enter(wy);
        if (jx == never || jy == never) return 0;
        const u64 jump = std::max(jx, jy);
        t += jump;
        if (t > period) return 0;
        walk_on(wx, jump);
        walk_on(wy, jump);
    }
    // Starting outside, the periodic walk must leave again, so at least one axis leaves.
    const u64 run = std::min(steps_to_leave(wx), steps_to_leave(wy));
    const u64 steps = (t + run - 1) % ring;
    *rx = (ax.pos + steps * ax.delta) & (ring - 1);
    *ry = (ay.pos + steps * ay.delta) & (ring - 1);
    return 1;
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

// Steps on from the IP's position as ip_advance does, wrap included, to the first cell for
// which `stop` holds, and returns that cell (a space when the IP is stranded). The walk goes a
// block at a time: within a block and the bounds the next cell is a fixed distance further on
// in the block's array. A block that does not exist holds only spaces, so when a space does
// not stop the walk it crosses such a block, and long stretches of them, at once. Leaving the
// bounds wraps as stepping does.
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
        const cell* at = block->cells + bfspace_cell_index(x, y);
        const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(dx) * 16 + dy;
        cell taken = 0;  // of the k further steps
        while (!stop(*at) && taken < k) {
            ++taken;
            at += stride;
        }
        if (stop(*at)) {
            p->x = cell_add(x, cell_mul(taken, dx));
            p->y = cell_add(y, cell_mul(taken, dy));
            return *at;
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
    for (;;) {
        if (p->stranded) return ' ';
        if (here == ';') {
            if (p->stringmode) return here;
            skip_section(p);
        } else if (here == ' ') {
            if (b93) return here;
            if (p->stringmode && !p->space_seen) {
                p->space_seen = 1;
                return here;
            }
            if (fast) {
                here = pass_spaces(p);
                continue;
            }
            ip_advance(p);
            write_skip_mark();
            if (!p->stranded && !p->stringmode && bfspace_fetch(p->space, p->x, p->y) == ';')
                skip_section(p);
        } else {
            p->space_seen = 0;
            return here;
        }
        here = bfspace_fetch(p->space, p->x, p->y);
    }
}
