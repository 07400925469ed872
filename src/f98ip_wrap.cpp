// The arithmetic of the wrap: where a walk along a line of travel, which has left a rectangle,
// first comes back into it, in a coordinate ring of 2^bits values.
#include "f98ip_wrap.h"

#include <algorithm>
#include <bit>
#include <cstdint>

inline namespace ZELK_CELL_NAMESPACE {

// The wrap arithmetic. On each axis the walk is a residue z + k * d modulo the ring, and the
// rectangle's range is the residues [0, width) once z is taken relative to the range's start.
namespace {

// For the products that can pass a ring number: each stays below 2^127, as the ring is at most
// 2^64 and the other factor less than half of it.
__extension__ typedef unsigned __int128 u128;

constexpr ring_number never = ip_wrap_never;

// The zero bits below the lowest set bit of v, which is not 0 (std::countr_zero takes no
// integer wider than the widest standard one).
int trailing_zeros(ring_number v) {
    const auto low = static_cast<std::uint64_t>(v);
    if (low != 0) return std::countr_zero(low);
    return 64 + std::countr_zero(static_cast<std::uint64_t>(v >> 32 >> 32));
}

// The least k >= 0 with l <= (a * k) mod m <= r, for 0 <= l <= r < m and 0 <= a < m; `never`
// when there is none. Each level either answers directly or recurses on the modulus a <= m / 2
// (reflecting a when it is more than half the ring), so the depth is logarithmic.
ring_number first_multiple_in(ring_number a, ring_number m, ring_number l, ring_number r) {
    if (l == 0) return 0;
    if (a == 0) return never;
    if (2 * a > m) return first_multiple_in(m - a, m, m - r, m - l);
    const ring_number k = (l + a - 1) / a;
    if (a * k <= r) return k;
    // No multiple of a lies in [l, r]: look for the least wrap count y after which one does.
    const ring_number y = first_multiple_in((a - m % a) % a, a, l % a, r % a);
    if (y == never) return never;
    return static_cast<ring_number>((static_cast<u128>(m) * y + l + a - 1) / a);
}

// The least k >= 0 with l <= (b + a * k) mod m <= r, for 0 <= l <= r < m and a, b < m.
ring_number first_step_in(ring_number a, ring_number b, ring_number m, ring_number l,
                          ring_number r) {
    if (b >= l && b <= r) return 0;
    return b < l ? first_multiple_in(a, m, l - b, r - b)
                 : first_multiple_in(a, m, l + m - b, r + m - b);
}

struct axis_walk {
    ring_number ring;    // 2^bits
    ring_number offset;  // position relative to the range start
    ring_number delta;
    ring_number width;
};

axis_walk make_walk(int bits, const wrap_axis& a) {
    const ring_number ring = ring_number{1} << bits;
    return {ring, (a.pos - a.start) & (ring - 1), a.delta & (ring - 1), a.width};
}

bool inside(const axis_walk& w) { return w.offset < w.width; }

// Steps after which the walk is back where it started: the ring over the delta's lowest set bit.
ring_number walk_period(const axis_walk& w) {
    return w.delta ? w.ring / (w.delta & (~w.delta + 1)) : 1;
}

void walk_on(axis_walk& w, ring_number steps) {
    // Unsigned overflow wraps modulo a power of two of which the ring is a divisor.
    w.offset = (w.offset + steps * w.delta) & (w.ring - 1);
}

// Steps until the walk is next inside its range: 0 when it is now, `never` when it cannot be.
ring_number steps_to_enter(const axis_walk& w) {
    return first_step_in(w.delta, w.offset, w.ring, 0, w.width - 1);
}

// Steps until the walk, now inside, is first outside again; `never` when it stays inside.
ring_number steps_to_leave(const axis_walk& w) {
    if (w.width >= w.ring) return never;
    return first_step_in(w.delta, w.offset, w.ring, w.width, w.ring - 1);
}

// The entry time by the ratio of the deltas: when a's delta is odd, every position of the walk
// has b = c + e * a (mod ring) with e = b's delta / a's delta, so the a positions at which b is
// in range form intervals, one for each time c + e * a passes the ring's top. When there are
// few of them, the first entry of the walk is the earliest entry of a into one of them.
// Gives false when the ratio does not help; else *t is the entry time or `never`.
bool entry_by_ratio(const axis_walk& a, const axis_walk& b, ring_number* t) {
    if (a.delta % 2 == 0) return false;
    const ring_number mask = a.ring - 1;
    ring_number inverse = a.delta;  // Newton's iteration doubles the correct low bits each round
    for (int i = 0; i < 5; ++i) inverse = (inverse * (2 - a.delta * inverse)) & mask;
    ring_number e = (b.delta * inverse) & mask;
    ring_number c = (b.offset - e * a.offset) & mask;
    // With e past half the ring, count a downward instead: a' = width - 1 - a.
    const bool mirrored = e > a.ring / 2;
    if (mirrored) {
        c = (c + e * (a.width - 1)) & mask;
        e = a.ring - e;
    }
    const u128 top = static_cast<u128>(c) + static_cast<u128>(e) * (a.width - 1);
    const ring_number wraps = static_cast<ring_number>(top / a.ring);
    constexpr ring_number most_intervals = 64;
    if (wraps >= most_intervals) return false;
    *t = never;
    for (ring_number j = 0; j <= wraps; ++j) {
        // The a' with j * ring <= c + e * a' <= j * ring + width of b - 1.
        const u128 low = static_cast<u128>(j) * a.ring, high = low + b.width - 1;
        if (high < c) continue;
        // With e = 0, b stands still at c, and then only j = 0 (low = 0) is looked at.
        const u128 first = low <= c ? 0 : (low - c + e - 1) / e;
        u128 last = e ? (high - c) / e : a.width - 1;
        if (last > a.width - 1) last = a.width - 1;
        if (first > last) continue;
        ring_number lo = static_cast<ring_number>(first), hi = static_cast<ring_number>(last);
        if (mirrored) {
            const ring_number flipped_lo = a.width - 1 - hi;
            hi = a.width - 1 - lo;
            lo = flipped_lo;
        }
        *t = std::min(*t, first_step_in(a.delta, a.offset, a.ring, lo, hi));
    }
    return true;
}

// The walk as seen on the lattice its steps keep to. When both deltas are multiples of 2^s, each
// coordinate keeps its residue modulo 2^s, so the walk is one in a ring 2^s times smaller, and
// the range narrows to the positions with that residue. False when the range holds none of
// them: then the walk is never inside.
bool onto_lattice(axis_walk& w, int s) {
    const ring_number residue = w.offset & ((ring_number{1} << s) - 1);
    w.ring >>= s;
    if (w.width <= residue) return false;
    w.width = std::min(((w.width - residue - 1) >> s) + 1, w.ring);
    w.offset >>= s;
    w.delta >>= s;
    return true;
}

// Steps until the walk is inside both ranges at once: 0 when it is now, `never` when it never
// is. On the lattice of the walk at least one delta is odd, which is where the ratio of the
// deltas answers directly.
ring_number steps_to_enter_both(axis_walk wx, axis_walk wy) {
    if (const ring_number deltas = wx.delta | wy.delta) {
        const int s = trailing_zeros(deltas);
        if (!onto_lattice(wx, s) || !onto_lattice(wy, s)) return never;
    }
    // Jump to the next moment one axis enters its range until both are inside at once: neither
    // jump can pass the first such moment, since both axes are inside then. Once the search has
    // gone further than the walk's period, the walk never enters.
    const ring_number period = std::max(walk_period(wx), walk_period(wy));
    ring_number t = 0;
    if (entry_by_ratio(wx, wy, &t) || entry_by_ratio(wy, wx, &t)) {
        if (t == never) return never;
        walk_on(wx, t);
        walk_on(wy, t);
    }
    while (!(inside(wx) && inside(wy))) {
        const ring_number jx = steps_to_enter(wx), jy = steps_to_enter(wy);
        if (jx == never || jy == never) return never;
        const ring_number jump = std::max(jx, jy);
        t += jump;
        if (t > period) return never;
        walk_on(wx, jump);
        walk_on(wy, jump);
    }
    return t;
}

ring_number steps_to_leave_either(const axis_walk& wx, const axis_walk& wy) {
    return std::min(steps_to_leave(wx), steps_to_leave(wy));
}

void reverse(axis_walk& w) { w.delta = (w.ring - w.delta) & (w.ring - 1); }

}  // namespace

int ip_wrap_target(int bits, wrap_axis ax, wrap_axis ay, ring_number* rx, ring_number* ry) {
    axis_walk wx = make_walk(bits, ax), wy = make_walk(bits, ay);
    const ring_number ring = wx.ring;
    const ring_number t = steps_to_enter_both(wx, wy);
    if (t == never) return 0;
    walk_on(wx, t);
    walk_on(wy, t);
    // Starting outside, the periodic walk must leave again, so at least one axis leaves.
    const ring_number run = steps_to_leave_either(wx, wy);
    const ring_number steps = (t + run - 1) % ring;
    *rx = (ax.pos + steps * ax.delta) & (ring - 1);
    *ry = (ay.pos + steps * ay.delta) & (ring - 1);
    return 1;
}

ring_number ip_wrap_entry(int bits, wrap_axis ax, wrap_axis ay) {
    return steps_to_enter_both(make_walk(bits, ax), make_walk(bits, ay));
}

ring_number ip_wrap_exit(int bits, wrap_axis ax, wrap_axis ay) {
    return steps_to_leave_either(make_walk(bits, ax), make_walk(bits, ay));
}

ring_number ip_wrap_cycle(int bits, wrap_axis ax, wrap_axis ay) {
    axis_walk wx = make_walk(bits, ax), wy = make_walk(bits, ay);
    const ring_number ahead = steps_to_leave_either(wx, wy);
    if (ahead == never) return std::max(walk_period(wx), walk_period(wy));
    reverse(wx);
    reverse(wy);
    // The walk that leaves going forward leaves going back as well: it is periodic.
    return ahead + steps_to_leave_either(wx, wy) - 1;
}

}  // namespace ZELK_CELL_NAMESPACE
