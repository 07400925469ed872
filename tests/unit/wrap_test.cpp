// The wrap arithmetic, checked against a walk that simply takes every step: exhaustively on a
// small ring, at random on a larger one, on the ring of cells (2^32 or 2^64 positions) through
// scaled copies of small cases, and on hand-worked 32-bit cases that a stepping implementation
// could never finish in time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

#include "cell.h"
#include "f98ip_wrap.h"

namespace {

// Residues and step counts, as the wrap arithmetic takes them: twice a cell's width.
using number = ring_number;

std::string text(number v) {
    std::string digits;
    do digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    while ((v /= 10) != 0);
    return digits;
}

struct Outcome {
    int found;
    number x, y;
    bool operator==(const Outcome& o) const {
        return found == o.found && (!found || (x == o.x && y == o.y));
    }
};

number ring_mask(int bits) {
    return bits >= static_cast<int>(sizeof(number)) * 8 ? ~number{0} : (number{1} << bits) - 1;
}

bool inside(const wrap_axis& a, number p, number mask) { return ((p - a.start) & mask) < a.width; }

// Steps 1, 2, ... up to a full period until both coordinates are inside, then on while they
// stay inside.
Outcome walk(int bits, const wrap_axis& ax, const wrap_axis& ay) {
    const number mask = ring_mask(bits);
    const number period = number{1} << bits;
    number x = ax.pos & mask, y = ay.pos & mask;
    for (number step = 1; step <= period; ++step) {
        x = (x + ax.delta) & mask;
        y = (y + ay.delta) & mask;
        if (inside(ax, x, mask) && inside(ay, y, mask)) {
            for (number run = 0; run < period; ++run) {
                number nx = (x + ax.delta) & mask, ny = (y + ay.delta) & mask;
                if (!(inside(ax, nx, mask) && inside(ay, ny, mask))) break;
                x = nx, y = ny;
            }
            return {1, x, y};
        }
    }
    return {0, 0, 0};
}

Outcome wrap(int bits, const wrap_axis& ax, const wrap_axis& ay) {
    number rx = ~number{0}, ry = ~number{0};
    int found = ip_wrap_target(bits, ax, ay, &rx, &ry) != 0;
    return {found, rx, ry};
}

std::string show_case(int bits, const wrap_axis& ax, const wrap_axis& ay) {
    std::ostringstream out;
    out << "bits " << bits << ": from (" << text(ax.pos) << "," << text(ay.pos) << ") by ("
        << text(ax.delta) << "," << text(ay.delta) << "), rectangle x " << text(ax.start) << "+"
        << text(ax.width) << ", y " << text(ay.start) << "+" << text(ay.width);
    return out.str();
}

std::string describe(int bits, const wrap_axis& ax, const wrap_axis& ay, const Outcome& want,
                     const Outcome& got) {
    std::ostringstream out;
    out << show_case(bits, ax, ay) << ": want ";
    if (want.found)
        out << "(" << text(want.x) << "," << text(want.y) << ")";
    else
        out << "none";
    out << ", got ";
    if (got.found)
        out << "(" << text(got.x) << "," << text(got.y) << ")";
    else
        out << "none";
    return out.str();
}

// Counts disagreements between ip_wrap_target and the walk, reporting the first few in full.
class Checker {
public:
    void check(int bits, const wrap_axis& ax, const wrap_axis& ay) {
        ++cases_;
        Outcome want = walk(bits, ax, ay);
        Outcome got = wrap(bits, ax, ay);
        if (!(want == got) && ++failures_ <= 10) ADD_FAILURE() << describe(bits, ax, ay, want, got);
    }
    // As check, but on the ring of cells: every coordinate scaled up by 2^(bits_per_cell - bits)
    // and the whole picture shifted by (sx, sy). The walk stays on the scaled lattice, so the
    // answer is the small ring's answer scaled and shifted the same way.
    void check_scaled(int bits, const wrap_axis& ax, const wrap_axis& ay, number sx, number sy) {
        ++cases_;
        const int shift = bits_per_cell - bits;
        const number mask = ring_mask(bits_per_cell);
        auto up = [&](const wrap_axis& a, number s) {
            return wrap_axis{((a.pos << shift) + s) & mask, (a.delta << shift) & mask,
                             ((a.start << shift) + s) & mask, a.width << shift};
        };
        wrap_axis bx = up(ax, sx), by = up(ay, sy);
        Outcome small = walk(bits, ax, ay);
        Outcome want{small.found, ((small.x << shift) + sx) & mask,
                     ((small.y << shift) + sy) & mask};
        Outcome got = wrap(bits_per_cell, bx, by);
        if (!(want == got) && ++failures_ <= 10)
            ADD_FAILURE() << describe(bits_per_cell, bx, by, want, got);
    }
    ~Checker() {
        EXPECT_EQ(failures_, 0u) << "of " << cases_ << " cases";
        EXPECT_GT(cases_, 0u);
    }

private:
    unsigned long cases_ = 0, failures_ = 0;
};

// Cell coordinates as residues of the 32-bit ring.
number r(cell c) { return static_cast<std::uint32_t>(c); }

// ---------------------------------------------------------------------------------------------

TEST(WrapTargetTest, MatchesTheWalkOnEverySmallDeltaOfA32Ring) {
    const int bits = 5;
    const number mask = ring_mask(bits);
    // (start, width) per axis: ordinary, single residue, across the top of the ring, the
    // whole ring but one, the whole ring.
    const std::pair<number, number> spans[] = {{0, 1}, {3, 2}, {5, 7}, {30, 4}, {1, 31}, {0, 32}};
    Checker checker;
    for (int dx = -3; dx <= 3; ++dx)
        for (int dy = -3; dy <= 3; ++dy)
            for (auto [xs, xw] : spans)
                for (auto [ys, yw] : spans)
                    for (number x = 0; x <= mask; ++x)
                        for (number y = 0; y <= mask; ++y) {
                            wrap_axis ax{x, static_cast<number>(dx) & mask, xs, xw};
                            wrap_axis ay{y, static_cast<number>(dy) & mask, ys, yw};
                            if (inside(ax, x, mask) && inside(ay, y, mask)) continue;
                            checker.check(bits, ax, ay);
                        }
}

TEST(WrapTargetTest, MatchesTheWalkOnRandomCasesOfA256Ring) {
    const int bits = 8;
    const number mask = ring_mask(bits);
    std::mt19937_64 rng(20240611);
    auto any = [&] { return rng() & mask; };
    auto width = [&]() -> number {
        switch (rng() % 4) {
            case 0: return 1 + rng() % 4;
            case 1: return 256 - rng() % 4;
            default: return 1 + rng() % 256;
        }
    };
    auto delta = [&]() -> number {
        switch (rng() % 4) {
            case 0: return rng() % 7 - 3 + 256;                        // small, either sign
            case 1: return ((1 + rng() % 255) << (rng() % 8)) & mask;  // many factors of two
            default: return any();
        }
    };
    Checker checker;
    for (int n = 0; n < 4000; ++n) {
        wrap_axis ax{0, delta() & mask, any(), width()};
        wrap_axis ay{0, delta() & mask, any(), width()};
        if (ax.width == 256 && ay.width == 256) continue;  // nowhere is outside
        do {
            ax.pos = any();
            ay.pos = any();
        } while (inside(ax, ax.pos, mask) && inside(ay, ay.pos, mask));
        checker.check(bits, ax, ay);
    }
}

TEST(WrapTargetTest, MatchesScaledSmallCasesOnTheRingOfCells) {
    std::mt19937_64 rng(77);
    Checker checker;
    for (int bits : {5, 8}) {
        const number mask = ring_mask(bits);
        for (int n = 0; n < 1500; ++n) {
            wrap_axis ax{0, rng() & mask, rng() & mask, 1 + (rng() & mask)};
            wrap_axis ay{0, rng() & mask, rng() & mask, 1 + (rng() & mask)};
            if (ax.width > mask && ay.width > mask) continue;
            do {
                ax.pos = rng() & mask;
                ay.pos = rng() & mask;
            } while (inside(ax, ax.pos, mask) && inside(ay, ay.pos, mask));
            number sx = n % 3 == 0 ? 0 : rng() & ring_mask(bits_per_cell);
            number sy = n % 3 == 0 ? 0 : rng() & ring_mask(bits_per_cell);
            checker.check_scaled(bits, ax, ay, sx, sy);
        }
    }
}

struct Case32 {
    const char* what;
    cell x, y, dx, dy;
    cell min_x, max_x, min_y, max_y;
    int found;
    cell rx, ry;
};

// Worked by hand on the 32-bit ring. The rectangle is [min, max] on each axis.
const Case32 kCases32[] = {
    {"back along a row", 10, 2, -1, 0, 0, 9, 0, 4, 1, 0, 2},
    {"forward along a row", -1, 2, 1, 0, 0, 9, 0, 4, 1, 9, 2},
    {"diagonal, leaving by the top", 10, 3, -1, -1, 0, 9, 0, 4, 1, 7, 0},
    {"diagonal, leaving by the side", 10, 5, -1, -1, 0, 9, 0, 4, 1, 5, 0},
    {"long stride", 10, 0, -3, 0, 0, 9, 0, 4, 1, 1, 0},
    // Rectangle ahead of the line rather than behind it: all the way round the ring first.
    {"round the whole ring", 0, 0, -1, 0, 1, 9, 0, 4, 1, 1, 0},
    // 10 + 7k reaches 6 after 613566756 steps, before any other residue of 0..9.
    {"odd stride round the ring", 10, 0, 7, 0, 0, 9, 0, 4, 1, 6, 0},
    // Even stride: only even (or only odd) columns are ever visited.
    {"stride two from odd", 11, 0, 2, 0, 0, 9, 0, 4, 1, 9, 0},
    {"stride two from even", 10, 0, 2, 0, 0, 9, 0, 4, 1, 8, 0},
    {"stride two backwards", 10, 0, -2, 0, 0, 9, 0, 4, 1, 0, 0},
    // y alternates between 2 and 2 + 2^31; x has to come round to 0 on an even step.
    {"half-ring dy", 20, 2, 1, INT32_MIN, 0, 9, 0, 4, 1, 0, 2},
    {"half-ring dx", 5 + INT32_MIN, 1, INT32_MIN, 0, 0, 9, 0, 4, 1, 5, 1},
    // One step back from (10, 5) by (3, 5) is the first time y is in 0..4.
    {"both axes odd", 10, 5, 3, 5, 0, 9, 0, 4, 1, 7, 0},
    // The whole x range is inside; y comes round to 0 at x = 118 and runs to 4.
    {"full-width rectangle", 123, 5, 1, 1, INT32_MIN, INT32_MAX, 0, 4, 1, 122, 4},
    {"extreme corner", INT32_MIN, INT32_MIN, -1, -1, 0, 9, 0, 4, 1, 0, 0},
    {"rectangle at the extremes", 0, 0, 1, 0, INT32_MAX - 2, INT32_MAX, 0, 0, 1, INT32_MAX, 0},
    {"rectangle across the sign", 100, 0, 1, 0, -5, 5, 0, 0, 1, 5, 0},
    // Never meets.
    {"standing still", 10, 2, 0, 0, 0, 9, 0, 4, 0, 0, 0},
    {"row outside", 5, 7, 1, 0, 0, 9, 0, 4, 0, 0, 0},
    {"column outside", 12, 1, 0, -1, 0, 9, 0, 4, 0, 0, 0},
    {"odd strides that miss", 10, 5, -3, 5, 0, 9, 0, 4, 0, 0, 0},
    {"even stride on the wrong parity", 11, 0, 2, 0, 0, 0, 0, 4, 0, 0, 0},
    {"half-ring dy on the wrong phase", 21, 2, 1, INT32_MIN, 0, 0, 0, 4, 0, 0, 0},
};

void check_worked_cases(const Case32* begin, const Case32* end) {
    for (const Case32* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->what);
        const number mask = ring_mask(32);
        wrap_axis ax{r(c->x), r(c->dx), r(c->min_x), ((r(c->max_x) - r(c->min_x)) & mask) + 1};
        wrap_axis ay{r(c->y), r(c->dy), r(c->min_y), ((r(c->max_y) - r(c->min_y)) & mask) + 1};
        Outcome got = wrap(32, ax, ay);
        EXPECT_EQ(got.found, c->found);
        if (c->found && got.found) {
            EXPECT_EQ(text(got.x), text(r(c->rx)));
            EXPECT_EQ(text(got.y), text(r(c->ry)));
        }
    }
}

TEST(WrapTargetTest, WorkedCasesOnThe32BitRing) {
    check_worked_cases(std::begin(kCases32), std::end(kCases32));
}

// Strides near the golden ratio of the ring cross its top every two or three steps, so an
// answer found by hopping from one crossing to the next takes on the order of 2^31 hops.
constexpr cell kGolden = static_cast<cell>(0x9E3779B9u);
constexpr cell kHalf = INT32_MIN;  // 2^31 as a residue

const Case32 kLargeStrides[] = {
    // 5 + k * stride reaches 0 eventually (the stride is odd); the range is that one column.
    {"golden stride into one column", 5, 0, kGolden, 0, 0, 0, 0, 0, 1, 0, 0},
    {"half-ring-less-one stride into one column", 5, 0, INT32_MAX, 0, 0, 0, 0, 0, 1, 0, 0},
    // 10 + k * stride first lands in 0..9 at 0 (k = 889234086); the reverse stride at 9.
    {"golden stride into ten columns", 10, 2, kGolden, 0, 0, 9, 0, 4, 1, 0, 2},
    {"reverse golden stride into ten columns", 10, 2, -kGolden, 0, 0, 9, 0, 4, 1, 9, 2},
    // y is always x + 2^31, so exactly one of them is in [0, 2^31) at any time.
    {"axes in opposite halves", 0, kHalf, kGolden, kGolden, 0, INT32_MAX, 0, INT32_MAX, 0, 0, 0},
    // As above with the y range moved down one: both are inside only at x = 2^31 - 1.
    {"axes meeting at one point", 0, kHalf, kGolden, kGolden, 0, INT32_MAX, -1, INT32_MAX - 1, 1,
     INT32_MAX, -1},
};

TEST(WrapTargetTest, LargeStridesOnThe32BitRing) {
    check_worked_cases(std::begin(kLargeStrides), std::end(kLargeStrides));
}

// ---- entry, exit and cycle ------------------------------------------------------------------

struct Walker {
    int bits;
    wrap_axis ax, ay;
    number mask() const { return ring_mask(bits); }
    bool in(number x, number y) const { return inside(ax, x, mask()) && inside(ay, y, mask()); }
    void step(number& x, number& y, int sign) const {
        x = (x + sign * ax.delta) & mask();
        y = (y + sign * ay.delta) & mask();
    }
};

// Steps until the walk is first inside the rectangle, or first outside it, by taking them.
number steps_until(const Walker& w, bool want_inside) {
    number x = w.ax.pos, y = w.ay.pos;
    for (number k = 0; k <= number{1} << w.bits; ++k, w.step(x, y, 1))
        if (w.in(x, y) == want_inside) return k;
    return ip_wrap_never;
}

// Steps until the walk from (x, y), inside, is back there, each step out of the rectangle
// going back instead to the start of the run of inside positions that it left.
number cycle_by_walking(const Walker& w) {
    number x = w.ax.pos, y = w.ay.pos, n = 0;
    do {
        number nx = x, ny = y;
        w.step(nx, ny, 1);
        if (!w.in(nx, ny)) {
            nx = x, ny = y;
            for (number bx = x, by = y;; nx = bx, ny = by) {
                w.step(bx, by, -1);
                if (!w.in(bx, by)) break;
            }
        }
        x = nx, y = ny;
        ++n;
    } while (!(x == w.ax.pos && y == w.ay.pos));
    return n;
}

TEST(WrapArithmeticTest, EntryExitAndCycleMatchTheWalkOnA32Ring) {
    const int bits = 5;
    const number mask = ring_mask(bits);
    const std::pair<number, number> spans[] = {{0, 1}, {3, 2}, {5, 7}, {30, 4}, {1, 31}, {0, 32}};
    int failures = 0;
    for (int dx : {-3, -2, 0, 1, 2, 4, 6, 16})
        for (int dy : {-3, -1, 0, 2, 3, 8, 12})
            for (auto [xs, xw] : spans)
                for (auto [ys, yw] : spans)
                    for (number x = 0; x <= mask; ++x)
                        for (number y = 0; y <= mask; ++y) {
                            const Walker w{bits,
                                           {x, static_cast<number>(dx) & mask, xs, xw},
                                           {y, static_cast<number>(dy) & mask, ys, yw}};
                            const std::string what = show_case(bits, w.ax, w.ay);
                            failures += ip_wrap_entry(bits, w.ax, w.ay) != steps_until(w, true);
                            failures += ip_wrap_exit(bits, w.ax, w.ay) != steps_until(w, false);
                            if (w.in(x, y))
                                failures += ip_wrap_cycle(bits, w.ax, w.ay) != cycle_by_walking(w);
                            if (failures) {
                                ADD_FAILURE() << what;
                                return;
                            }
                        }
}

// Entry times on the ring of cells through scaled copies of small cases (see check_scaled): the
// walk takes as many steps on the scaled lattice as on the small ring.
TEST(WrapArithmeticTest, EntryMatchesScaledSmallCasesOnTheRingOfCells) {
    std::mt19937_64 rng(15);
    const number mask = ring_mask(bits_per_cell);
    for (int bits : {5, 8}) {
        const int shift = bits_per_cell - bits;
        const number small = ring_mask(bits);
        for (int n = 0; n < 3000; ++n) {
            const Walker w{bits,
                           {rng() & small, rng() & small, rng() & small, 1 + (rng() & small)},
                           {rng() & small, rng() & small, rng() & small, 1 + (rng() & small)}};
            const number sx = rng() & mask, sy = rng() & mask;
            auto up = [&](const wrap_axis& a, number s) {
                return wrap_axis{((a.pos << shift) + s) & mask, (a.delta << shift) & mask,
                                 ((a.start << shift) + s) & mask, a.width << shift};
            };
            const wrap_axis bx = up(w.ax, sx), by = up(w.ay, sy);
            ASSERT_EQ(text(ip_wrap_entry(bits_per_cell, bx, by)), text(steps_until(w, true)))
                << show_case(bits_per_cell, bx, by);
        }
    }
}

}  // namespace
