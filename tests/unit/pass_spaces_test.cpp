// The move past spaces and `;` sections, which crosses long stretches of absent blocks by
// looking through the blocks for the first one on its way, against a plain walk one advance at a
// time.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bf98spc.h"
#include "f98ip.h"
#include "unit_run.h"

namespace {

cell here(ip* p) { return bfspace_fetch(p->space, p->x, p->y); }

// Where a plain walk from the IP's position first meets a cell that is neither a space nor in a
// `;` section.
void walk_one_step_at_a_time(ip* p, cell* x, cell* y) {
    ip_advance(p);
    for (;;) {
        if (here(p) == ';') {
            do ip_advance(p);
            while (here(p) != ';');
        } else if (here(p) != ' ') {
            break;
        }
        ip_advance(p);
    }
    *x = p->x;
    *y = p->y;
}

TEST(PassSpacesTest, MatchesThePlainWalkInSparseSpaces) {
    std::mt19937 random(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int round = 0; round < 3000; ++round) {
        bfspace* space = bfspace_alloc(&unit_run.memory);
        const int cells = pick(1, 6);
        cell start_x = 0, start_y = 0;
        for (int i = 0; i < cells; ++i) {
            start_x = pick(-1500, 1500);
            start_y = pick(-300, 300);
            bfspace_store(space, start_x, start_y, pick(0, 3) == 0 ? ';' : 'a' + i);
        }
        // The walk sets out from an instruction, so a ; there would open a section.
        bfspace_store(space, start_x, start_y, 'z');
        ip* p = ip_alloc(&unit_run, space, 16, 4);
        const cell dx = pick(-40, 40), dy = pick(-3, 3);
        if (dx == 0 && dy == 0) {
            ip_free(p);
            bfspace_free(space);
            continue;
        }
        cell want_x, want_y;
        p->x = start_x;
        p->y = start_y;
        p->dx = dx;
        p->dy = dy;
        walk_one_step_at_a_time(p, &want_x, &want_y);
        p->x = start_x;
        p->y = start_y;
        const cell found = ip_move(p);
        ASSERT_EQ(p->x, want_x) << "round " << round << " delta " << dx << "," << dy;
        ASSERT_EQ(p->y, want_y) << "round " << round << " delta " << dx << "," << dy;
        ASSERT_EQ(found, bfspace_fetch(space, want_x, want_y));
        ip_free(p);
        bfspace_free(space);
    }
}

// Moves along a row or a column, which cross the absent blocks beyond the line's first and last
// blocks at once, again and again on one space while blocks are made in the line and beside it,
// against the plain walk.
TEST(PassSpacesTest, MatchesThePlainWalkAlongLinesWhileBlocksAreMade) {
    std::mt19937 random(13);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const cell deltas[] = {1, -1, 2, -3, 17, -40};
    for (int round = 0; round < 400; ++round) {
        bfspace* space = bfspace_alloc(&unit_run.memory);
        const bool column = pick(0, 1) == 1;
        const cell line = pick(-40, 40);  // the row's y, or the column's x
        auto at = [&](cell along) {
            return column ? std::pair{line, along} : std::pair{along, line};
        };
        auto store_on_line = [&](cell along, cell v) {
            const auto [x, y] = at(along);
            bfspace_store(space, x, y, v);
        };
        auto store_beside = [&] {
            bfspace_store(space, pick(-3000, 3000), pick(-3000, 3000), 'q');
        };
        for (int i = pick(0, 4); i > 0; --i) store_on_line(pick(-3000, 3000), 'b' + i);
        for (int i = pick(0, 30); i > 0; --i) store_beside();
        const cell start = pick(-3000, 3000);
        store_on_line(start, 'z');
        const cell delta = deltas[pick(0, 5)];
        ip* p = ip_alloc(&unit_run, space, 16, 4);
        for (int move = 0; move < 8; ++move) {
            const auto [x, y] = at(start);
            cell want_x, want_y;
            p->x = x;
            p->y = y;
            p->dx = column ? 0 : delta;
            p->dy = column ? delta : 0;
            walk_one_step_at_a_time(p, &want_x, &want_y);
            p->x = x;
            p->y = y;
            ip_move(p);
            ASSERT_EQ(p->x, want_x) << "round " << round << " move " << move;
            ASSERT_EQ(p->y, want_y) << "round " << round << " move " << move;
            if (pick(0, 1) == 1) store_on_line(pick(-3000, 3000), 'y');
            if (pick(0, 1) == 1) store_beside();
        }
        ip_free(p);
        bfspace_free(space);
    }
}

struct placed {
    cell x, y, v;
};

// The walk reads a sparse block through its stored cells and a dense one along its array:
// from the same cells, both end in the same place, and the sparse blocks it passed through
// stay sparse.
void expect_walks_alike(const std::vector<placed>& cells, cell start_x, cell start_y, cell dx,
                        cell dy, const std::string& what) {
    SCOPED_TRACE(what);
    bfspace* sparse = bfspace_alloc(&unit_run.memory);
    bfspace* dense = bfspace_alloc(&unit_run.memory);
    for (const placed& c : cells) {
        bfspace_store(sparse, c.x, c.y, c.v);
        bfspace_store(dense, c.x, c.y, c.v);
    }
    std::vector<std::pair<cell, cell>> keys;
    bfspace_each_block(dense,
                       [&](const keytree& block) { keys.emplace_back(block.key_x, block.key_y); });
    for (auto [key_x, key_y] : keys) bfspace_make_dense(dense, find_keytree(dense, key_x, key_y));
    ip* a = ip_alloc(&unit_run, sparse, 16, 4);
    ip* b = ip_alloc(&unit_run, dense, 16, 4);
    for (ip* p : {a, b}) {
        p->x = start_x;
        p->y = start_y;
        p->dx = dx;
        p->dy = dy;
    }
    const cell found_sparse = ip_move(a), found_dense = ip_move(b);
    EXPECT_EQ(a->x, b->x);
    EXPECT_EQ(a->y, b->y);
    EXPECT_EQ(found_sparse, found_dense);
    EXPECT_EQ(a->stranded, b->stranded);
    bfspace_each_block(sparse,
                       [&](const keytree& block) { EXPECT_FALSE(bfspace_is_dense(&block)); });
    ip_free(a);
    ip_free(b);
    bfspace_free(sparse);
    bfspace_free(dense);
}

TEST(PassSpacesTest, WalksAlikeThroughSparseAndDenseBlocksAndLeavesThemSparse) {
    std::mt19937 random(11);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    // Mostly small deltas; now and then one far larger than a block on either axis.
    const cell far_deltas[] = {17, -33, 1 << 20, 1 << 30, -(1 << 30)};
    auto pick_delta = [&] { return pick(0, 4) == 0 ? far_deltas[pick(0, 4)] : pick(-3, 3); };
    for (int round = 0; round < 2000; ++round) {
        // Cells over a 3 x 2 square of blocks: instructions, `;`, and spaces stored over some;
        // the walk sets out from the last.
        std::vector<placed> cells;
        const int count = pick(1, 60);
        for (int i = 0; i < count; ++i) {
            const int kind = pick(0, 5);
            cells.push_back({pick(-16, 31), pick(-8, 23),
                             kind == 0   ? ';'
                             : kind == 1 ? ' '
                                         : 'a' + kind});
        }
        const cell start_x = pick(-16, 31), start_y = pick(-8, 23);
        cells.push_back({start_x, start_y, 'z'});
        const cell dx = pick_delta(), dy = pick_delta();
        if (dx == 0 && dy == 0) continue;
        expect_walks_alike(cells, start_x, start_y, dx, dy, "round " + std::to_string(round));
    }
    // A delta far larger than a block on one axis, from a space of a sparse block with a cell
    // further along the other axis.
    expect_walks_alike({{0, 0, 'z'}, {1, 1 << 30, ' '}, {4, 1 << 30, 'c'}, {5, 0, 'd'}}, 0, 0, 1,
                       1 << 30, "far delta");
}

TEST(PassSpacesTest, CrossesTheWholeRowAtOnce) {
    bfspace* space = bfspace_alloc(&unit_run.memory);
    bfspace_store(space, 0, 0, '>');
    bfspace_store(space, 2147483647, 0, '@');
    bfspace_store(space, -2147483648, 5, 'v');
    ip* p = ip_alloc(&unit_run, space, 16, 4);
    p->x = 0;
    EXPECT_EQ(ip_move(p), '@');
    EXPECT_EQ(p->x, 2147483647);
    // On past the east edge of the cell range: x wraps to -2147483648, still inside the bounds,
    // and row 0 holds nothing more until the > at the origin.
    EXPECT_EQ(ip_move(p), '>');
    EXPECT_EQ(p->x, 0);
    ip_free(p);
    bfspace_free(space);
}

TEST(PassSpacesTest, CrossesASectionSpanningTheRow) {
    bfspace* space = bfspace_alloc(&unit_run.memory);
    bfspace_store(space, 0, 0, ';');
    bfspace_store(space, 2147483647, 0, ';');
    bfspace_store(space, -2147483648, 0, '@');
    ip* p = ip_alloc(&unit_run, space, 16, 4);
    EXPECT_EQ(ip_move(p), '@');
    EXPECT_EQ(p->x, -2147483648);
    ip_free(p);
    bfspace_free(space);
}

}  // namespace
