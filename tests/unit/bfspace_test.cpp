// Funge-space: block layout, bounds bookkeeping, the last-block cache, and the text transfer
// between streams and rectangles of the space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bf98spc.h"
#include "unit_run.h"

namespace {

constexpr cell kMin = cell_min;
constexpr cell kMax = cell_max;

// Each test gets a fresh space allocated from unit_run.memory. A fatal failure in SetUp keeps the
// test body from running, so the bodies use the pointer without a check of their own.
class SpaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        space = bfspace_alloc(&unit_run.memory);
        ASSERT_NE(space, nullptr);
    }
    void TearDown() override { bfspace_free(space); }

    void expect_bounds(cell min_x, cell max_x, cell min_y, cell max_y) const {
        EXPECT_EQ(space->min_x, min_x);
        EXPECT_EQ(space->max_x, max_x);
        EXPECT_EQ(space->min_y, min_y);
        EXPECT_EQ(space->max_y, max_y);
    }
    // An empty space has its bounds inverted, with each minimum at kMax and each maximum at -kMax.
    // No point lies inside such a rectangle, and a first store at x = 50 brings both x bounds to
    // 50.
    void expect_empty_bounds() const { expect_bounds(kMax, -kMax, kMax, -kMax); }

    bfspace* space = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The empty space

TEST_F(SpaceTest, EmptySpaceReadsSpacesEverywhereAndHasNoBounds) {
    expect_empty_bounds();
    // The points take in the origin, both sides of a block edge (15 and 16) and the four corners
    // of the range, where a key or a comparison is most likely to go wrong.
    const std::pair<cell, cell> points[] = {
        {0, 0},       {-1, -1},     {15, 15},     {16, 16},       {kMin, kMin},
        {kMax, kMax}, {kMin, kMax}, {kMax, kMin}, {-kMax, -kMax}, {12345, -678},
    };
    for (auto [x, y] : points) {
        SCOPED_TRACE(::testing::Message() << "(" << x << "," << y << ")");
        EXPECT_EQ(bfspace_fetch(space, x, y), 32);
        EXPECT_EQ(bfspace_inbounds(space, x, y), 0);
        // Looked up after the fetch on purpose: a fetch that made a block for its miss would be
        // found here. The shift by 4 turns a coordinate into the key of its 16-cell block,
        // rounding down for negative values.
        EXPECT_EQ(find_keytree(space, x >> 4, y >> 4), nullptr);
    }
    EXPECT_TRUE(bfspace_block_count(space) == 0);
    expect_empty_bounds();
}

// ---------------------------------------------------------------------------------------------
// Block layout: floor division for the key, x-major index inside the block

struct BlockCase {
    // The stored cell, the key of the block that must hold it, and its slot there. The slot is (x
    // & 15) * 16 + (y & 15): for (33, -33) that is 1 * 16 + 15 = 31, in block (2, -3).
    cell x, y;
    cell key_x, key_y;
    int index;
};

TEST_F(SpaceTest, CellLandsInTheRightBlockAndSlot) {
    const BlockCase cases[] = {
        {0, 0, 0, 0, 0},
        {-1, -1, -1, -1, 255},
        {-16, 0, -1, 0, 0},
        {-17, 0, -2, 0, 240},
        {15, 16, 0, 1, 240},
        {1, 2, 0, 0, 18},
        {33, -33, 2, -3, 31},
        {kMin, kMax, kMin >> 4, kMax >> 4, 15},
        {kMax, kMin, kMax >> 4, kMin >> 4, 240},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.x << "," << c.y << ")");
        // Every case has a space of its own, so the block count of 1 and the scan of all slots
        // speak for this one store alone.
        bfspace* s = bfspace_alloc(&unit_run.memory);
        ASSERT_EQ(bfspace_store(s, c.x, c.y, 'Q'), 1);
        ASSERT_EQ(bfspace_block_count(s), 1u);
        keytree* block = find_keytree(s, c.key_x, c.key_y);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->key_x, c.key_x);
        EXPECT_EQ(block->key_y, c.key_y);
        // All 256 slots are read, not just the expected one, so that a store which also touched
        // another slot, or a new block not filled with spaces, fails too.
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(bfspace_block_cell(block, i), i == c.index ? 'Q' : 32) << i;
        EXPECT_EQ(bfspace_fetch(s, c.x, c.y), 'Q');
        bfspace_free(s);
    }
}

// Five stores make four blocks, since x = -1 and x = -16 both have key -1. They sit at its two
// ends, slots 240 and 0, while -17 falls into the last column of block -2.
TEST_F(SpaceTest, NeighboursAcrossABlockEdgeAreSeparateBlocks) {
    // -1 and 0 straddle the edge between block columns -1 and 0; -16 and -17 between -1 and -2.
    ASSERT_EQ(bfspace_store(space, -1, 0, 'a'), 1);
    ASSERT_EQ(bfspace_store(space, 0, 0, 'b'), 1);
    ASSERT_EQ(bfspace_store(space, -16, 0, 'c'), 1);
    ASSERT_EQ(bfspace_store(space, -17, 0, 'd'), 1);
    ASSERT_EQ(bfspace_store(space, 0, -1, 'e'), 1);
    EXPECT_EQ(bfspace_block_count(space), 4u);
    ASSERT_NE(find_keytree(space, -1, 0), nullptr);
    EXPECT_EQ(bfspace_block_cell(find_keytree(space, -1, 0), 240), 'a');
    EXPECT_EQ(bfspace_block_cell(find_keytree(space, -1, 0), 0), 'c');
    EXPECT_EQ(bfspace_block_cell(find_keytree(space, -2, 0), 240), 'd');
    EXPECT_EQ(bfspace_block_cell(find_keytree(space, 0, 0), 0), 'b');
    EXPECT_EQ(bfspace_block_cell(find_keytree(space, 0, -1), 15), 'e');
    EXPECT_EQ(bfspace_fetch(space, -1, 0), 'a');
    EXPECT_EQ(bfspace_fetch(space, 0, 0), 'b');
    EXPECT_EQ(bfspace_fetch(space, -16, 0), 'c');
    EXPECT_EQ(bfspace_fetch(space, -17, 0), 'd');
    EXPECT_EQ(bfspace_fetch(space, 0, -1), 'e');
    // Block (-1, -1) touches three of the blocks made above but was never stored into itself, so
    // it must still read as a space.
    EXPECT_EQ(bfspace_fetch(space, -1, -1), 32);
}

// ---------------------------------------------------------------------------------------------
// Bounds

TEST_F(SpaceTest, StoringASpaceStillWidensTheBounds) {
    ASSERT_EQ(bfspace_store(space, 100, 100, 32), 1);
    expect_bounds(100, 100, 100, 100);
    EXPECT_EQ(bfspace_inbounds(space, 100, 100), 1);
    EXPECT_EQ(bfspace_inbounds(space, 101, 100), 0);
    EXPECT_EQ(bfspace_inbounds(space, 100, 99), 0);
    EXPECT_EQ(bfspace_fetch(space, 100, 100), 32);
}

// The bounds record where stores have happened, not where values are now. Blanking the only cell
// at (50, 0) leaves them at 50, and they act as a rectangle: later (-7, -20) counts as inside
// although nothing was stored there.
TEST_F(SpaceTest, BoundsGrowToCoverEveryStoreAndNeverShrink) {
    ASSERT_EQ(bfspace_store(space, 50, 0, 'A'), 1);
    ASSERT_EQ(bfspace_store(space, 50, 0, 32), 1);
    expect_bounds(50, 50, 0, 0);

    ASSERT_EQ(bfspace_store(space, -7, 3, 'x'), 1);
    expect_bounds(-7, 50, 0, 3);
    ASSERT_EQ(bfspace_store(space, 10, -20, 'y'), 1);
    expect_bounds(-7, 50, -20, 3);
    // Inside the current rectangle: nothing moves, even when a corner cell is blanked.
    ASSERT_EQ(bfspace_store(space, 0, 0, 'z'), 1);
    ASSERT_EQ(bfspace_store(space, -7, 3, 32), 1);
    ASSERT_EQ(bfspace_store(space, 10, -20, 'w'), 1);
    expect_bounds(-7, 50, -20, 3);
    EXPECT_EQ(bfspace_fetch(space, 10, -20), 'w');
    EXPECT_EQ(bfspace_inbounds(space, -7, -20), 1);
    EXPECT_EQ(bfspace_inbounds(space, 50, 3), 1);
    EXPECT_EQ(bfspace_inbounds(space, 51, 3), 0);
    EXPECT_EQ(bfspace_inbounds(space, -8, 0), 0);
    EXPECT_EQ(bfspace_inbounds(space, 0, 4), 0);
    EXPECT_EQ(bfspace_inbounds(space, 0, -21), 0);
}

TEST_F(SpaceTest, StoreAtTheLeastCoordinateLeavesTheInitialMaximum) {
    // The initial maximum is -cell_max, one above the least cell: that column then counts as
    // inside too.
    ASSERT_EQ(bfspace_store(space, kMin, 0, 'a'), 1);
    // The store lowers min_x, but kMin is not greater than the initial maximum -kMax, so max_x
    // stays one above the stored column.
    expect_bounds(kMin, -kMax, 0, 0);
    EXPECT_EQ(bfspace_inbounds(space, kMin, 0), 1);
    EXPECT_EQ(bfspace_inbounds(space, -kMax, 0), 1);
    EXPECT_EQ(bfspace_inbounds(space, -kMax + 1, 0), 0);

    // The same on the y axis, in a new space. The x bounds close on 0 as usual, which shows that
    // the two axes are kept apart.
    bfspace* s = bfspace_alloc(&unit_run.memory);
    ASSERT_EQ(bfspace_store(s, 0, kMin, 'a'), 1);
    EXPECT_EQ(s->min_y, kMin);
    EXPECT_EQ(s->max_y, -kMax);
    EXPECT_EQ(s->min_x, 0);
    EXPECT_EQ(s->max_x, 0);
    bfspace_free(s);
}

TEST_F(SpaceTest, StoreAtTheGreatestCoordinate) {
    ASSERT_EQ(bfspace_store(space, kMax, kMax, 'a'), 1);
    expect_bounds(kMax, kMax, kMax, kMax);
    EXPECT_EQ(bfspace_fetch(space, kMax, kMax), 'a');
    EXPECT_EQ(bfspace_inbounds(space, kMax, kMax), 1);
    // The first store brought the minimum up against kMax as well, so the neighbour one cell below
    // it is outside.
    EXPECT_EQ(bfspace_inbounds(space, kMax - 1, kMax), 0);
    ASSERT_EQ(bfspace_store(space, kMin, kMin, 'b'), 1);
    // The maximum was already at kMax from the store before, so the bounds now span the whole
    // range and an unstored point such as (0, 0) is inside.
    expect_bounds(kMin, kMax, kMin, kMax);
    EXPECT_EQ(bfspace_inbounds(space, 0, 0), 1);
}

TEST_F(SpaceTest, ValuesRoundTripUnchanged) {
    const cell values[] = {-1, 0, 1, 32, 255, 256, kMax, kMin};
    cell x = -3;
    // The eight values go to x = -3 up to 4, across the block edge at 0, so they are spread over
    // two blocks. 32 is among them and must read back like the rest.
    for (cell v : values) ASSERT_EQ(bfspace_store(space, x++, 7, v), 1);
    // The read loop must start from the same x as the store loop, which left it at 5.
    x = -3;
    for (cell v : values) EXPECT_EQ(bfspace_fetch(space, x++, 7), v);
    // Overwriting changes the value, not the bounds.
    ASSERT_EQ(bfspace_store(space, -3, 7, 'k'), 1);
    EXPECT_EQ(bfspace_fetch(space, -3, 7), 'k');
    expect_bounds(-3, 4, 7, 7);
}

// ---------------------------------------------------------------------------------------------
// Fetches never create blocks; the last-block cache never serves a stale block

TEST_F(SpaceTest, FetchMissThenStoreCreatesTheBlock) {
    ASSERT_EQ(bfspace_store(space, 0, 0, 'a'), 1);
    EXPECT_EQ(bfspace_fetch(space, 0, 0), 'a');  // block (0,0) is now the cached one
    // This misses while another block is cached: it must neither answer from block (0,0) nor make
    // a block. The key of 1000 is 62, since 62 * 16 = 992.
    EXPECT_EQ(bfspace_fetch(space, 1000, 1000), 32);
    EXPECT_EQ(find_keytree(space, 62, 62), nullptr);
    EXPECT_EQ(bfspace_block_count(space), 1u);
    expect_bounds(0, 0, 0, 0);

    ASSERT_EQ(bfspace_store(space, 1000, 1000, 'b'), 1);
    EXPECT_NE(find_keytree(space, 62, 62), nullptr);
    EXPECT_EQ(bfspace_fetch(space, 1000, 1000), 'b');
    // Same block as (1000, 1000), next column: the new block exists, but this slot was never
    // written and reads as a space.
    EXPECT_EQ(bfspace_fetch(space, 1001, 1000), 32);
    EXPECT_EQ(bfspace_fetch(space, 0, 0), 'a');
    EXPECT_EQ(bfspace_fetch(space, 1000, 1000), 'b');

    // Same again, with the miss being the very first access to the space.
    bfspace* s = bfspace_alloc(&unit_run.memory);
    // If a miss were remembered as "no block here", the store that follows has to undo it, or the
    // last fetch would still give 32.
    EXPECT_EQ(bfspace_fetch(s, -5, -5), 32);
    ASSERT_EQ(bfspace_store(s, -5, -5, 'c'), 1);
    EXPECT_EQ(bfspace_fetch(s, -5, -5), 'c');
    bfspace_free(s);
}

TEST_F(SpaceTest, InterleavedAccessAcrossBlocksMatchesAReferenceMap) {
    // Blocks chosen so that some share a key_x or a key_y with each other, or keys that agree
    // in their low bits (8 and 2^27 blocks apart): a cache that compared only one key or only
    // part of one, or kept a block past the store that created another, shows here.
    const std::pair<cell, cell> corners[] = {
        {0, 0},         {16, 0},      {0, 16},   {16, 16},  {-16, 0},
        {0, -16},       {-16, -16},   {128, 0},  {0, 128},  {128, 128},
        {-128, 0},      {kMin, kMin}, {kMin, 0}, {0, kMin}, {kMax - 15, kMax - 15},
        {kMax - 15, 0},
    };
    // The reference model: it holds the last value stored at each position, and a position missing
    // from it must read as 32.
    std::map<std::pair<cell, cell>, cell> expected;
    // The seed is fixed, so that a failing step comes up again on the next run with the same
    // library.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> pick_corner(0, static_cast<int>(std::size(corners)) - 1);
    std::uniform_int_distribution<int> pick_offset(0, 15);
    // One outcome in three is a store, the other two are fetches. The 16 corners with 256 cells
    // each give 4096 cells, so over 20000 steps many cells are overwritten and many are read
    // before any store.
    std::uniform_int_distribution<int> pick_op(0, 2);
    std::uniform_int_distribution<cell> pick_value(-1000, 1000);
    for (int step = 0; step < 20000; ++step) {
        auto [bx, by] = corners[pick_corner(rng)];
        // The greatest corner is kMax - 15 and the offset at most 15, so the sum reaches kMax but
        // never overflows.
        cell x = bx + pick_offset(rng);
        cell y = by + pick_offset(rng);
        if (pick_op(rng) == 0) {
            cell v = pick_value(rng);
            ASSERT_EQ(bfspace_store(space, x, y, v), 1);
            expected[{x, y}] = v;
        } else {
            auto it = expected.find({x, y});
            ASSERT_EQ(bfspace_fetch(space, x, y), it == expected.end() ? 32 : it->second)
                << "step " << step << " at (" << x << "," << y << ")";
        }
    }
    // A last pass over everything stored finds a cell that a later store damaged but that no
    // random fetch happened to visit.
    for (const auto& [pos, v] : expected) EXPECT_EQ(bfspace_fetch(space, pos.first, pos.second), v);
}

TEST_F(SpaceTest, ManyBlocksAllReadBack) {
    std::set<std::pair<cell, cell>> keys;
    // A store made together with its expected block key: the set drops repeated keys, so its size
    // is the number of distinct blocks. A failed assertion leaves only this lambda, and the loops
    // around it go on.
    auto put = [&](cell x, cell y, cell v) {
        ASSERT_EQ(bfspace_store(space, x, y, v), 1);
        keys.insert({x >> 4, y >> 4});
    };
    // The period 9973 is no multiple of 16, so nearby blocks hold different contents and a fetch
    // served from the wrong block shows. The values run from -4000 to 5972.
    auto row_value = [](cell x) { return x % 9973 - 4000; };
    auto diag_value = [](cell i) { return i * 7 + 1; };
    // 200001 cells in one row make 12501 blocks, with x keys from 0 to 12500, enough to make the
    // block index grow far.
    for (cell x = 0; x <= 200000; ++x) put(x, 0, row_value(x));
    // The diagonal runs through y = i - 5. It is written after the row and replaces the row's
    // value at (5, 0) with 5 * 7 + 1 = 36.
    for (cell i = -30000; i <= 30000; ++i) put(i, i - 5, diag_value(i));
    const std::pair<cell, cell> far[] = {
        {kMin, kMin},
        {kMax, kMax},
        {kMin, kMax},
        {kMax, kMin},
        {-kMax, 1},
        {1 << 30, -(1 << 30)},
        {-123456789, 987654321},
    };
    // The values follow from the position, so the check needs no table: (kMax, kMax) holds 0 and
    // (kMin, kMax) holds -1, all bits set.
    for (auto [x, y] : far) put(x, y, x ^ y);

    EXPECT_EQ(bfspace_block_count(space), keys.size());
    expect_bounds(kMin, kMax, kMin, kMax);
    for (auto [x, y] : far) EXPECT_EQ(bfspace_fetch(space, x, y), x ^ y);
    // The diagonal crossed the row at (5, 0), after the row was written.
    for (cell x = 0; x <= 200000; ++x) {
        cell want = x == 5 ? diag_value(5) : row_value(x);
        // Plain comparisons with a break report the first wrong cell only, where an expectation
        // per cell could print many thousands of failures.
        if (bfspace_fetch(space, x, 0) != want) {
            ADD_FAILURE() << "row cell " << x;
            break;
        }
    }
    for (cell i = -30000; i <= 30000; ++i) {
        if (bfspace_fetch(space, i, i - 5) != diag_value(i)) {
            ADD_FAILURE() << "diagonal cell " << i;
            break;
        }
    }
    // Alternate between far-apart blocks, and around the stored cells.
    for (cell x = 0; x < 2000; ++x) {
        // Each of the four fetches goes to another block than the one before it, so the last-block
        // cache has to change every time. The two far blocks share their key_y, and only key_x
        // tells them apart.
        ASSERT_EQ(bfspace_fetch(space, x, 0), x == 5 ? diag_value(5) : row_value(x));
        ASSERT_EQ(bfspace_fetch(space, kMax, kMax), 0);
        // In row 1 the only stored cell of this stretch is (6, 1), where the diagonal passes: 6 *
        // 7 + 1 = 43.
        ASSERT_EQ(bfspace_fetch(space, x, 1), x == 6 ? diag_value(6) : 32);
        ASSERT_EQ(bfspace_fetch(space, kMin, kMax), kMin ^ kMax);
    }
}

// ---------------------------------------------------------------------------------------------
// The extents of lines of blocks: found once, then widened by every block made in the line

void expect_line(const block_line* line, cell first, cell last) {
    // A fatal failure returns from this helper before the null line is read. The caller then
    // carries on with its next check.
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->first, first);
    EXPECT_EQ(line->last, last);
}

TEST_F(SpaceTest, LineExtentCountsOnlyItsOwnBlocksAndWidensWithNewOnes) {
    // By key, these are the blocks (2, 0), (6, 0), (-2, 1) and (125, -1).
    for (auto [x, y] : {std::pair<cell, cell>{40, 3}, {100, 7}, {-20, 20}, {2000, -1}})
        bfspace_store(space, x, y, 'a');
    // bfspace_held_line only reports what is cached and finds nothing by itself, so before the
    // first bfspace_find_line there is no line to give.
    EXPECT_EQ(bfspace_held_line(space, false, 0), nullptr);
    // Row 0 of blocks: (40,3) and (100,7); the blocks of rows 1 and -1 are not in it.
    expect_line(bfspace_find_line(space, false, 0), 2, 6);
    // The flag true asks for a column, whose extent is counted in key_y: column 6 holds just the
    // block at row 0.
    expect_line(bfspace_find_line(space, true, 6), 0, 0);
    // A line without blocks has the same inverted extent as an empty space. It is held all the
    // same, so that the first block made in row 5 can widen it below.
    expect_line(bfspace_find_line(space, false, 5), cell_max, -cell_max);  // no block
    bfspace_store(space, -300, 15, 'b');    // row 0, a new westmost block
    bfspace_store(space, 101, 9, 'c');      // a block that exists: no change
    bfspace_store(space, 5000, 16, 'd');    // row 1
    bfspace_store(space, 100, -1000, 'e');  // column 6, far north
    bfspace_store(space, 90, 80, 'f');      // row 5, column 5
    // Read with bfspace_held_line, which shows that the stores themselves widened the lines. Row 0
    // now starts at -19, since -300 lies in the block from -304 to -289; column 6 reaches up to
    // -63 from y = -1000.
    expect_line(bfspace_held_line(space, false, 0), -19, 6);
    expect_line(bfspace_held_line(space, true, 6), -63, 0);
    // The line found empty now holds one block, so both ends are its key. The inverted start lets
    // the first block set them both.
    expect_line(bfspace_held_line(space, false, 5), 5, 5);
    // Row 64 shares its slot with row 0: finding it puts row 0 out of the cache.
    expect_line(bfspace_find_line(space, false, 64), cell_max, -cell_max);
    EXPECT_EQ(bfspace_held_line(space, false, 0), nullptr);
}

TEST_F(SpaceTest, HeldLinesMatchTheirBlocksThroughRandomStores) {
    std::mt19937 random(5);
    // Both ends of the range can come up, as uniform_int_distribution is inclusive.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    std::set<std::pair<cell, cell>> keys;  // of every block made
    // Keys from -125 to 124 on both axes: lines of one slot take turns in the cache.
    for (int round = 0; round < 3000; ++round) {
        const cell x = pick(-2000, 1999), y = pick(-2000, 1999);
        bfspace_store(space, x, y, 'a');
        keys.insert({x >> 4, y >> 4});
        // Finding a line now and then puts it in the cache while stores go on, so most found lines
        // have to be widened by later blocks to stay right. The 3000 rounds make 429 such calls.
        if (round % 7 == 0) bfspace_find_line(space, pick(0, 1) == 1, pick(-125, 124));
    }
    int held = 0;
    for (bool column : {false, true}) {
        for (cell key = -125; key <= 124; ++key) {
            const block_line* line = bfspace_held_line(space, column, key);
            // Lines never found, or put out by another line of their slot, are not held and have
            // nothing to compare.
            if (!line) continue;
            ++held;
            // The extent is worked out anew from the keys, starting from the values the space
            // gives a line with no blocks, so that a held empty line compares equal.
            cell first = cell_max, last = -cell_max;
            for (auto [key_x, key_y] : keys) {
                if ((column ? key_x : key_y) != key) continue;
                first = std::min(first, column ? key_y : key_x);
                last = std::max(last, column ? key_y : key_x);
            }
            EXPECT_EQ(line->first, first) << (column ? "column " : "row ") << key;
            EXPECT_EQ(line->last, last) << (column ? "column " : "row ") << key;
        }
    }
    // Without this the test would pass even if no line were held, since the loop would then
    // compare nothing. 500 lines are asked for in all.
    EXPECT_GT(held, 64);
}

// ---------------------------------------------------------------------------------------------
// Sparse and dense blocks: the same cells and bounds in either form

// Every cell of block (key_x, key_y) against `stored` (index to value; every other cell is a
// space), read through the block, which reading leaves as it is.
void expect_block_holds(bfspace* space, cell key_x, cell key_y, const std::map<int, cell>& stored) {
    const keytree* block = find_keytree(space, key_x, key_y);
    ASSERT_NE(block, nullptr);
    // An index missing from the map must read as a space, so the 256 comparisons also find entries
    // left behind after a space was stored over them.
    for (int i = 0; i < 256; ++i) {
        const auto it = stored.find(i);
        ASSERT_EQ(bfspace_block_cell(block, i), it == stored.end() ? 32 : it->second)
            << "cell " << i;
    }
}

TEST_F(SpaceTest, BlockKeepsEveryCellAndTheBoundsThroughEachForm) {
    // Block (-2, 3): x from -32 to -17, y from 48 to 63.
    auto x_of = [](int index) { return -32 + (index >> 4); };
    // The index has x in its upper four bits and y in its lower four: index 17 is the cell (-31,
    // 49).
    auto y_of = [](int index) { return 48 + (index & 15); };
    // The first two values are the ends of the range, the others multiples of 1000: n = 2 gives
    // -62000, n = 64 gives 0. None of them is 32, which would take the cell out and upset the
    // counts below.
    auto value_of = [](int n) { return n == 0 ? kMin : n == 1 ? kMax : n * 1000 - 64000; };
    std::map<int, cell> stored;
    cell lx = kMax, hx = kMin, ly = kMax, hy = kMin;
    // Stores into the space and into the model alike, then compares. A space leaves the map, since
    // a sparse block keeps no entry for it, but it still widens the expected bounds, which is why
    // they are updated for every value.
    auto store = [&](int index, cell value) {
        ASSERT_EQ(bfspace_store(space, x_of(index), y_of(index), value), 1);
        if (value == ' ')
            stored.erase(index);
        else
            stored[index] = value;
        lx = std::min<cell>(lx, x_of(index)), hx = std::max<cell>(hx, x_of(index));
        ly = std::min<cell>(ly, y_of(index)), hy = std::max<cell>(hy, y_of(index));
        expect_bounds(lx, hx, ly, hy);
        ASSERT_EQ(bfspace_fetch(space, x_of(index), y_of(index)), value);
    };

    // The block, found anew each time: turning dense moves it.
    auto block = [&] { return find_keytree(space, -2, 3); };

    // Empty: a stored space makes the block and widens the bounds.
    store(17, ' ');
    ASSERT_NE(block(), nullptr);
    EXPECT_FALSE(bfspace_is_dense(block()));
    // The count is of entries that are not spaces, so the block exists with none.
    EXPECT_EQ(block()->count, 0);
    expect_block_holds(space, -2, 3, stored);

    // Sparse, up to its largest room, with the cells coming in a shuffled order; spaces stored
    // over the first, the last and a middle one take them out, and they come back.
    std::vector<int> order(256);
    for (int i = 0; i < 256; ++i) order[i] = i;
    // A shuffled order makes new entries land before, between and after those already there, which
    // a rising order would not.
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    for (int n = 0; n < bfspace_sparse_room_max; ++n) store(order[n], value_of(n));
    EXPECT_FALSE(bfspace_is_dense(block()));
    EXPECT_EQ(block()->count, bfspace_sparse_room_max);
    expect_block_holds(space, -2, 3, stored);
    // The positions count in the order of storing, not by index. Each of the three stores has to
    // take out its entry, or the count would not drop by three.
    for (int n : {0, bfspace_sparse_room_max - 1, 60}) store(order[n], ' ');
    EXPECT_EQ(block()->count, bfspace_sparse_room_max - 3);
    expect_block_holds(space, -2, 3, stored);
    // Refilling to exactly the largest room must not turn the block dense: the limit is on entries
    // held, not on stores made.
    for (int n : {60, 0, bfspace_sparse_room_max - 1}) store(order[n], value_of(n));
    EXPECT_FALSE(bfspace_is_dense(block()));
    expect_block_holds(space, -2, 3, stored);

    // Dense, from the first cell more than the room holds.
    store(order[bfspace_sparse_room_max], value_of(bfspace_sparse_room_max));
    ASSERT_TRUE(bfspace_is_dense(block()));
    expect_block_holds(space, -2, 3, stored);
    for (int n = bfspace_sparse_room_max + 1; n < 256; ++n) store(order[n], value_of(n));
    expect_bounds(-32, -17, 48, 63);

    // Spaces stored back into half of it: it stays dense, where it is.
    const keytree* dense = block();
    // 128 of the 256 cells become spaces again. The pointer compared below shows that a dense
    // block neither moves nor goes back to sparse when it empties.
    for (int n = 0; n < 256; n += 2) store(order[n], ' ');
    EXPECT_EQ(block(), dense);
    expect_block_holds(space, -2, 3, stored);
    expect_bounds(-32, -17, 48, 63);
}

TEST_F(SpaceTest, SparseBlockInSteadyUseTurnsDense) {
    ASSERT_EQ(bfspace_store(space, 5, 5, 'a'), 1);
    ASSERT_EQ(bfspace_store(space, 6, 5, 'b'), 1);
    // The two stores count as uses, so the loop stops one short of the limit. If bfspace_busy_uses
    // were 10, it would run for 2 to 8, seven fetches, and make nine uses in all.
    for (std::uint32_t uses = 2; uses + 1 < bfspace_busy_uses; ++uses)
        ASSERT_EQ(bfspace_fetch(space, 5, 5), 'a');
    EXPECT_FALSE(bfspace_is_dense(find_keytree(space, 0, 0)));
    // This fetch is the one that reaches the limit. It must return the right value although the
    // block changes its form during the call.
    EXPECT_EQ(bfspace_fetch(space, 6, 5), 'b');
    EXPECT_TRUE(bfspace_is_dense(find_keytree(space, 0, 0)));
    expect_block_holds(space, 0, 0,
                       {{bfspace_cell_index(5, 5), 'a'}, {bfspace_cell_index(6, 5), 'b'}});
    expect_bounds(5, 6, 5, 5);
}

TEST_F(SpaceTest, MakingABlockDenseKeepsItsCells) {
    ASSERT_EQ(bfspace_store(space, 100, -3, 'q'), 1);
    ASSERT_EQ(bfspace_store(space, 101, -3, 'r'), 1);
    ASSERT_EQ(bfspace_store(space, 100, -3, ' '), 1);
    // Zero is a value like any other, not an empty cell: only 32 counts as a space. The cell is
    // the last column and first row of block (6, -1), index 240.
    ASSERT_EQ(bfspace_store(space, 111, -16, 0), 1);
    // The result replaces the pointer that was passed in, because making a block dense can move
    // it. The block is then found under its old key, and the count shows that it was not doubled.
    keytree* dense = bfspace_make_dense(space, find_keytree(space, 6, -1));
    ASSERT_NE(dense, nullptr);
    EXPECT_TRUE(bfspace_is_dense(dense));
    EXPECT_EQ(find_keytree(space, 6, -1), dense);
    EXPECT_EQ(bfspace_block_count(space), 1u);
    expect_block_holds(space, 6, -1,
                       {{bfspace_cell_index(101, -3), 'r'}, {bfspace_cell_index(111, -16), 0}});
    EXPECT_EQ(bfspace_fetch(space, 101, -3), 'r');  // the cache holds the dense block
    // A dense block is left as it is.
    EXPECT_EQ(bfspace_make_dense(space, dense), dense);
    // So is one that holds nothing yet.
    ASSERT_EQ(bfspace_store(space, 0, 0, ' '), 1);
    ASSERT_NE(bfspace_make_dense(space, find_keytree(space, 0, 0)), nullptr);
    expect_block_holds(space, 0, 0, {});
    // The blanked cell (100, -3) and the spaces stored at (0, 0) still count towards the bounds,
    // while making blocks dense adds nothing to them.
    expect_bounds(0, 111, -16, 0);
}

// The values around the edges of a dense block's entries (32 bits with 64-bit cells, where the
// rest are kept as wide values), stored into a loaded block over one another and over spaces;
// a watched cell reports each change of its value and no store of the same value.
TEST_F(SpaceTest, DenseBlockHoldsEveryValueAndReportsWatchedChanges) {
    // Neighbours in this table must differ, because the cell (0, 0) takes the values in this order
    // and the test expects a report for every one of them.
    const cell values[] = {kMin,
                           kMax,
                           INT32_MIN,
                           INT32_MIN + 1,
                           INT32_MAX,
                           -1,
                           cell{'a'},
                           cell_sub(INT32_MIN, 1),
                           cell_add(INT32_MAX, 1),
                           0};
    std::FILE* text = std::tmpfile();
    ASSERT_NE(text, nullptr);
    std::fputs("xxxxxxxxxxxxxxxx\nxxxxxxxxxxxxxxxx\nxxxxxxxxxxxxxxxx", text);  // past thin text
    std::rewind(text);
    cell width, rows;
    ASSERT_EQ(bfspace_fread(space, text, 0, 0, &width, &rows, 0), 1);
    std::fclose(text);
    // This pointer stays usable through all the stores below, since a dense block is not moved;
    // the lookup after the loop checks just that.
    keytree* block = find_keytree(space, 0, 0);
    ASSERT_TRUE(block && bfspace_is_dense(block));

    struct counting_watcher : bfspace_watcher {
        std::vector<int> changed;
    } watcher;
    // The callback gets the base pointer and casts it back to the type that holds the list, which
    // is right only because the watcher installed below is a counting_watcher.
    watcher.cell_changed = [](bfspace_watcher* self, keytree*, int index) {
        static_cast<counting_watcher*>(self)->changed.push_back(index);
    };
    // The other callbacks do nothing, but are set so that the space has something to call for each
    // event.
    watcher.block_created = [](bfspace_watcher*, const keytree*) {};
    watcher.bounds_widened = [](bfspace_watcher*) {};
    watcher.store_refused = [](bfspace_watcher*) {};
    // Starts out all zero, so that no cell is watched apart from the one marked next.
    block_watch watch{};
    watch.cells[0] = 1;  // the cell (0, 0), index 0
    space->watcher = &watcher;
    bfspace_dense(block)->watch = &watch;

    std::map<int, cell> stored;
    // The model starts with the 48 loaded cells, which the first round then overwrites in row 0.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 16; ++x) stored[bfspace_cell_index(x, y)] = 'x';
    int round = 0;
    for (cell v : values) {
        for (int x = 0; x < 16; ++x) {
            // The table is shifted by one each round: cell 0 gets values[0] in round 0 and
            // values[1] in round 1, and cell 10 starts at values[0] again. Over the ten rounds
            // every cell of the row takes every value, a wide one following a narrow one and the
            // reverse.
            const cell value = values[(x + round) % std::size(values)];
            ASSERT_EQ(bfspace_store(space, x, 0, value), 1);
            stored[bfspace_cell_index(x, 0)] = value;
        }
        ASSERT_EQ(bfspace_store(space, 0, 15, v), 1);  // a space of the block before
        stored[bfspace_cell_index(0, 15)] = v;
        expect_block_holds(space, 0, 0, stored);
        ++round;
    }
    EXPECT_EQ(find_keytree(space, 0, 0), block);
    // One report per round, each with index 0. The stores to the other fifteen cells of the row
    // and to (0, 15) must add none.
    EXPECT_EQ(watcher.changed, std::vector<int>(std::size(values), 0));
    ASSERT_EQ(bfspace_store(space, 0, 0, bfspace_fetch(space, 0, 0)), 1);
    EXPECT_EQ(watcher.changed.size(), std::size(values));
    // The watcher is a local of this test, while the space lives on until TearDown, so it has to
    // be detached first.
    space->watcher = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Loading text

struct Cellv {
    cell x, y, v;
};

struct LoadCase {
    // Also gives the test its name, with other characters than letters and digits replaced, so
    // names must stay distinct after that.
    const char* name;
    std::string input;
    cell flags;
    cell x0, y0;
    // The expected extent. The width runs from the origin to the last character that is not a
    // space, over all lines, and the rows are the line breaks plus one: " x " followed by two line
    // feeds has width 2 and 3 rows.
    cell width, rows;
    std::vector<Cellv> cells;  // everything that must be stored; every other cell stays 32
};

// GoogleTest finds this overload by the argument's type and prints the case's name in place of its
// raw contents.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// tmpfile opens in binary mode, so carriage returns and line feeds reach the loader unchanged. The
// rewind is needed between writing and reading, and the caller closes the stream.
std::FILE* stream_of(const std::string& bytes) {
    std::FILE* f = std::tmpfile();
    if (!f) return nullptr;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

struct LoadResult {
    int result;
    cell width, rows;
};

LoadResult load(bfspace* space, const std::string& bytes, cell x0, cell y0, cell flags) {
    std::FILE* f = stream_of(bytes);
    // Starts from values no load in these tests gives, so that a missing temporary file fails the
    // caller's check for 1.
    LoadResult r{-1, -1, -1};
    if (!f) return r;
    r.result = bfspace_fread(space, f, x0, y0, &r.width, &r.rows, flags);
    std::fclose(f);
    return r;
}

// A carriage return with a line feed is one break, either alone is one too, and a line feed before
// a carriage return makes two. With bit 0 of the flags set, both are stored as the cells 13 and 10
// and everything is one row. Bytes are taken as 0 to 255, so 0xff is the cell 255. The text with a
// zero byte gives its length, as it would end there otherwise.
const LoadCase kLoadCases[] = {
    {"empty", "", 0, 0, 0, 0, 1, {}},
    {"one line", "ab", 0, 0, 0, 2, 1, {{0, 0, 'a'}, {1, 0, 'b'}}},
    {"trailing newline", "ab\n", 0, 0, 0, 2, 2, {{0, 0, 'a'}, {1, 0, 'b'}}},
    {"crlf", "ab\r\nde", 0, 0, 0, 2, 2, {{0, 0, 'a'}, {1, 0, 'b'}, {0, 1, 'd'}, {1, 1, 'e'}}},
    {"two lone crs", "a\r\rb", 0, 0, 0, 1, 3, {{0, 0, 'a'}, {0, 2, 'b'}}},
    {"lf then cr", "a\n\r", 0, 0, 0, 1, 3, {{0, 0, 'a'}}},
    {"cr last", "ab\r", 0, 0, 0, 2, 2, {{0, 0, 'a'}, {1, 0, 'b'}}},
    {"crlf crlf", "\r\n\r\n", 0, 0, 0, 0, 3, {}},
    {"spaces only", "  \n", 0, 0, 0, 0, 2, {}},
    {"spaces around", " x \n\n", 0, 0, 0, 2, 3, {{1, 0, 'x'}}},
    {"longest line wins",
     "a\nbcd\nef",
     0,
     0,
     0,
     3,
     3,
     {{0, 0, 'a'}, {0, 1, 'b'}, {1, 1, 'c'}, {2, 1, 'd'}, {0, 2, 'e'}, {1, 2, 'f'}}},
    {"tab", "\tq", 0, 0, 0, 2, 1, {{0, 0, 9}, {1, 0, 'q'}}},
    {"nul and form feed",
     std::string("a\0b\fc", 5),
     0,
     0,
     0,
     5,
     1,
     {{0, 0, 'a'}, {1, 0, 0}, {2, 0, 'b'}, {3, 0, 12}, {4, 0, 'c'}}},
    {"high byte", "\xc8\xff", 0, 0, 0, 2, 1, {{0, 0, 200}, {1, 0, 255}}},
    {"binary",
     "ab\r\nde\n",
     1,
     0,
     0,
     7,
     1,
     {{0, 0, 97}, {1, 0, 98}, {2, 0, 13}, {3, 0, 10}, {4, 0, 100}, {5, 0, 101}, {6, 0, 10}}},
    {"binary skips spaces", "a b", 1, 0, 0, 3, 1, {{0, 0, 'a'}, {2, 0, 'b'}}},
    {"only bit 0 counts", "a\nb", 2, 0, 0, 1, 2, {{0, 0, 'a'}, {0, 1, 'b'}}},
    {"bit 0 among others", "a\nb", 3, 0, 0, 3, 1, {{0, 0, 'a'}, {1, 0, 10}, {2, 0, 'b'}}},
    {"origin", "ab\nde", 0, 5, 7, 2, 2, {{5, 7, 'a'}, {6, 7, 'b'}, {5, 8, 'd'}, {6, 8, 'e'}}},
    {"negative origin", "ab\n  c", 0, -1, -1, 3, 2, {{-1, -1, 'a'}, {0, -1, 'b'}, {1, 0, 'c'}}},
};

// Joins the fixture with a parameter, so that each case runs on its own new space.
class LoadTest : public SpaceTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, StoresTheBytesAndReportsTheExtent) {
    const LoadCase& c = GetParam();
    LoadResult r = load(space, c.input, c.x0, c.y0, c.flags);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.rows, c.rows);

    // Input without a cell to store must leave the space untouched. It needs its own check, since
    // the search below starts its maximum at kMin and not at the -kMax of an empty space.
    if (c.cells.empty()) {
        expect_empty_bounds();
        EXPECT_TRUE(bfspace_block_count(space) == 0);
        return;
    }
    // Spaces are never stored, so the bounds are exactly those of the stored cells.
    cell lx = kMax, hx = kMin, ly = kMax, hy = kMin;
    for (const Cellv& e : c.cells) {
        lx = std::min(lx, e.x), hx = std::max(hx, e.x);
        ly = std::min(ly, e.y), hy = std::max(hy, e.y);
    }
    expect_bounds(lx, hx, ly, hy);
    // The scan goes one cell beyond the text on every side, where a line break stored by mistake
    // or a row put one off would show.
    for (cell y = ly - 1; y <= hy + 1; ++y) {
        for (cell x = lx - 1; x <= hx + 1; ++x) {
            cell want = 32;
            for (const Cellv& e : c.cells)
                if (e.x == x && e.y == y) want = e.v;
            EXPECT_EQ(bfspace_fetch(space, x, y), want) << "(" << x << "," << y << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Text, LoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info) {
                             // Test names may not hold spaces or punctuation: "bit 0 among others"
                             // becomes bit_0_among_others.
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Loaded text makes a block dense once it fills more than two rows' worth of it; a long line
// crosses its blocks thinly and leaves them sparse. Either way every cell reads back.
TEST_F(SpaceTest, LoadedTextLeavesOnlyThinBlocksSparse) {
    // The flag is for block (0, 0) alone, where two rows' worth is 32 cells. The line of 100 puts
    // 16 there, two full rows make exactly 32 and stay sparse, and the "z" is the 33rd. In the
    // last text 3 + 16 + 15 = 34 cells fall into the block.
    const struct {
        std::string text;
        bool dense;
    } cases[] = {
        {std::string(100, 'x'), false},
        {std::string(16, 'x') + "\n" + std::string(16, 'y'), false},
        {std::string(16, 'x') + "\n" + std::string(16, 'y') + "\nz", true},
        {"a b c\n\n\n" + std::string(40, 'q') + "\n" + std::string(15, 'r'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        bfspace* loaded = bfspace_alloc(&unit_run.memory);
        ASSERT_NE(loaded, nullptr);
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fputs(c.text.c_str(), f);
        std::rewind(f);
        cell width, rows;
        ASSERT_EQ(bfspace_fread(loaded, f, 0, 0, &width, &rows, 0), 1);
        std::fclose(f);
        EXPECT_EQ(bfspace_is_dense(find_keytree(loaded, 0, 0)), c.dense);
        // Follows the text the way the loader does. A line feed is enough as a break, because none
        // of these texts has a carriage return.
        cell x = 0, y = 0;
        for (char ch : c.text) {
            if (ch == '\n') {
                x = 0;
                ++y;
                continue;
            }
            EXPECT_EQ(bfspace_fetch(loaded, x, y), ch) << "(" << x << "," << y << ")";
            ++x;
        }
        bfspace_free(loaded);
    }
}

TEST_F(SpaceTest, LoadedSpacesLeaveExistingCellsAlone) {
    ASSERT_EQ(bfspace_store(space, 1, 0, 'Z'), 1);
    ASSERT_EQ(bfspace_store(space, 0, 1, 'Y'), 1);
    // The two spaces of this text fall on (1, 0) and (0, 1), just where the cells were stored
    // before. The width 2 comes from the second line, as the first one's trailing space does not
    // count.
    LoadResult r = load(space, "a \n b", 0, 0, 0);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.width, 2);
    EXPECT_EQ(r.rows, 2);
    EXPECT_EQ(bfspace_fetch(space, 0, 0), 'a');
    EXPECT_EQ(bfspace_fetch(space, 1, 0), 'Z');
    EXPECT_EQ(bfspace_fetch(space, 0, 1), 'Y');
    EXPECT_EQ(bfspace_fetch(space, 1, 1), 'b');
}

// ---------------------------------------------------------------------------------------------
// Writing text

std::string written(bfspace* space, cell x0, cell y0, cell width, cell height, cell flags) {
    // One temporary stream serves both ways: the space writes to it, then it is rewound and read
    // back as a string.
    std::FILE* f = std::tmpfile();
    if (!f) return "<no tmpfile>";
    int result = bfspace_fwrite(space, f, x0, y0, width, height, flags);
    std::string out;
    std::rewind(f);
    // An int, so that the byte 0xff stays different from EOF.
    int ch;
    while ((ch = std::fgetc(f)) != EOF) out.push_back(static_cast<char>(ch));
    std::fclose(f);
    // A result other than 1 is added to the text, so the comparison in the caller fails and shows
    // it.
    if (result != 1) out += "<result " + std::to_string(result) + ">";
    return out;
}

struct WriteCase {
    // The rectangle and the flags for one call. Bit 0 drops the spaces at the end of each row but
    // keeps those at its start and the line feed; other bits change nothing, as flags 3 gives the
    // same as 1.
    cell x0, y0, width, height, flags;
    std::string expected;
};

TEST_F(SpaceTest, WritesRectanglesAsLines) {
    ASSERT_EQ(bfspace_store(space, 0, 0, 'a'), 1);
    ASSERT_EQ(bfspace_store(space, 1, 0, 'b'), 1);
    ASSERT_EQ(bfspace_store(space, 3, 1, 'e'), 1);
    const WriteCase cases[] = {
        {0, 0, 5, 2, 0, "ab   \n   e \n"},
        {0, 0, 5, 2, 1, "ab\n   e\n"},
        {0, 0, 3, 2, 0, "ab \n   \n"},
        {0, 0, 3, 2, 1, "ab\n\n"},
        {1, 0, 2, 2, 1, "b\n\n"},
        {1, 0, 2, 2, 0, "b \n  \n"},
        {0, 0, 0, 2, 0, "\n\n"},
        {0, 0, 0, 2, 1, "\n\n"},
        {0, 0, 5, 0, 0, ""},
        {0, 0, 5, -1, 0, ""},
        {0, 0, 5, -1, 1, ""},
        {-2, -1, 4, 2, 0, "    \n  ab\n"},
        {-2, -1, 4, 2, 1, "\n  ab\n"},
        {3, 1, 1, 1, 0, "e\n"},
        {100, 100, 3, 1, 0, "   \n"},
        {100, 100, 3, 1, 1, "\n"},
        {0, 0, 5, 2, 3, "ab\n   e\n"},
    };
    for (const WriteCase& c : cases) {
        // The table also covers the edges: a width of 0 still gives a line feed per row, a height
        // of 0 or less gives nothing, and cells outside every block come out as spaces.
        EXPECT_EQ(written(space, c.x0, c.y0, c.width, c.height, c.flags), c.expected)
            << "origin (" << c.x0 << "," << c.y0 << ") " << c.width << "x" << c.height << " flags "
            << c.flags;
    }
    // Writing reads the space but never adds to it.
    EXPECT_EQ(bfspace_block_count(space), 1u);
    expect_bounds(0, 3, 0, 1);
}

TEST_F(SpaceTest, WriterEmitsTheLowByteOfEachCell) {
    ASSERT_EQ(bfspace_store(space, 0, 0, 321), 1);  // 'A' + 256
    ASSERT_EQ(bfspace_store(space, 1, 0, 10), 1);   // a raw line feed inside the row
    ASSERT_EQ(bfspace_store(space, 2, 0, 288), 1);  // low byte 32, but not a space cell
    ASSERT_EQ(bfspace_store(space, 3, 0, 32), 1);   // a stored space is a space
    // After the raw line feed come three spaces from three sources: the cell 288 by its low byte,
    // the stored 32, and the cell never stored.
    EXPECT_EQ(written(space, 0, 0, 5, 1, 0), "A\n   \n");
    // Trimming looks at the cell and not at the byte written: the last two cells are spaces and
    // go, while 288 stays although it prints as one.
    EXPECT_EQ(written(space, 0, 0, 5, 1, 1), "A\n \n");
    EXPECT_EQ(written(space, 2, 0, 3, 1, 1), " \n");
    // -191 + 256 = 65, so a negative cell prints as the letter A.
    ASSERT_EQ(bfspace_store(space, 0, 1, -191), 1);  // low byte 0x41
    ASSERT_EQ(bfspace_store(space, 1, 1, 200), 1);
    EXPECT_EQ(written(space, 0, 1, 2, 1, 0), "A\xc8\n");
}

TEST_F(SpaceTest, WrittenTextLoadsBackTheSameRectangle) {
    const char* rows[] = {
        "v  < @",
        " ",
        "> 1+:.  ^ ",
        "  \"hi\"",
    };
    // From x = -3 the rectangle reaches 6, across the block edge at 0, so both writing and
    // comparing pass through two blocks. The width of 10 fits the longest row with its trailing
    // space.
    const cell ox = -3, oy = 5, w = 10, h = 4;
    for (cell y = 0; y < h; ++y)
        for (cell x = 0; rows[y][x]; ++x)
            if (rows[y][x] != ' ') {
                ASSERT_EQ(bfspace_store(space, ox + x, oy + y, rows[y][x]), 1);
            }

    std::string text = written(space, ox, oy, w, h, 1);
    EXPECT_EQ(text, "v  < @\n\n> 1+:.  ^\n  \"hi\"\n");

    bfspace* copy = bfspace_alloc(&unit_run.memory);
    LoadResult r = load(copy, text, 40, -20, 0);
    EXPECT_EQ(r.result, 1);
    // The third row ends in "^" at offset 8, and the space after it was trimmed away, hence 9 and
    // not 10.
    EXPECT_EQ(r.width, 9);
    // The writer ends every row with a line feed, the last one too, so the loader sees one more,
    // empty row.
    EXPECT_EQ(r.rows, h + 1);
    // Compares cell by cell at shifted origins, with one cell more on each side, so that nothing
    // stray was loaded around the rectangle.
    for (cell y = -1; y <= h; ++y)
        for (cell x = -1; x <= w; ++x)
            EXPECT_EQ(bfspace_fetch(copy, 40 + x, -20 + y), bfspace_fetch(space, ox + x, oy + y))
                << "(" << x << "," << y << ")";
    EXPECT_EQ(written(copy, 40, -20, w, h, 0), written(space, ox, oy, w, h, 0));
    bfspace_free(copy);
}

}  // namespace
