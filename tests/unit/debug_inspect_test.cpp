// The debugger's look at instructions: whether the instruction under the IP pops an empty stack,
// for the instructions whose pops depend on what the stacks hold, and what the line under the
// playfield says a cell is.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bf98spc.h"
#include "f98ip.h"
#include "flags.h"
#include "unit_run.h"
#include "zelk_debug_inspect.h"

namespace {

using Cells = std::vector<cell>;

class DebugInspect : public ::testing::Test {
protected:
    void SetUp() override {
        space = bfspace_alloc(&unit_run.memory);
        ASSERT_NE(space, nullptr);
        p = ip_alloc(&unit_run, space, 64, 4);
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override {
        ip_free(p);
        bfspace_free(space);
        b93 = 0;
    }

    // The IP at the origin heading east on `source`, about to run its first cell, with `soss`
    // (bottom first) under `toss` when `soss` is given.
    void stand_on(const std::string& source, const Cells& toss, const Cells* soss = nullptr) {
        std::FILE* in = fmemopen(const_cast<char*>(source.data()), source.size(), "r");
        ASSERT_NE(in, nullptr);
        cell width, rows;
        ASSERT_EQ(bfspace_fread(space, in, 0, 0, &width, &rows, 0), 1);
        std::fclose(in);
        if (soss) {
            for (const cell v : *soss) ip_push(p, v);
            ASSERT_TRUE(ip_allocstack(p));
        }
        for (const cell v : toss) ip_push(p, v);
        p->instr = source[0];
        p->x = p->y = 0;
    }

    // A fresh IP and funge-space, for the next row of a table.
    void reset() {
        TearDown();
        SetUp();
    }

    bfspace* space = nullptr;
    ip* p = nullptr;
};

struct pop_case {
    const char* source;
    Cells toss;  // bottom first
    bool empty;
};

TEST_F(DebugInspect, PopsOfTheToss) {
    const pop_case cases[] = {
        {"+", {1}, true},
        {"+", {1, 2}, false},
        {":", {}, true},  // a dup of nothing pushes two zeros
        {"1", {}, false},
        {"p", {1, 2}, true},
        {"p", {1, 2, 3}, false},
        {"g", {1}, true},
        {"n", {}, false},
        {"y", {}, true},
        {"=", {'s', 'l'}, true},  // no 0 ends the string: its last pop finds nothing
        {"=", {0, 's', 'l'}, false},
        {"i", {0, 0, 0, 'f'}, true},  // a vector and flags under the name: one cell short
        {"i", {0, 0, 0, 0, 'f'}, false},
        {"(", {'L', 'U', 3}, true},  // the count says three letters
        {"(", {'L', 'L', 'U', 'N', 4}, false},
        {"{", {1, 1}, false},
        {"{", {1, 2}, true},  // two cells for the new TOSS, of one
        {"{", {-5}, false},   // a negative count pushes zeros instead
        {"u", {}, true},      // the count itself
        {"u", {1}, false},    // no SOSS: it reflects
        {"k.", {1, 2, 2}, false},
        {"k.", {1, 3}, true},      // the count, then three cells printed, of one
        {"k:", {5, 1000}, false},  // each repeat pushes more than it pops
        {"k:", {0}, false},        // no repeat at all
        {"k ;z; $", {1}, true},    // the repeated $ is found past the spaces and the section
    };
    for (const pop_case& c : cases) {
        reset();
        stand_on(c.source, c.toss);
        EXPECT_EQ(inspect_pops_empty(p), c.empty) << c.source << " on " << c.toss.size();
    }
}

TEST_F(DebugInspect, PopsOfTheSoss) {
    struct soss_case {
        const char* source;
        Cells soss, toss;
        bool empty;
    };
    const soss_case cases[] = {
        {"}", {0, 0}, {0}, false},
        {"}", {0}, {0}, true},          // the storage offset is two cells of the SOSS
        {"}", {0, 0}, {7, 2}, true},    // two cells to take back, of one
        {"}", {0, 0, 9}, {-1}, false},  // one cell of the SOSS dropped besides the offset
        {"}", {0, 0}, {-1}, true},
        {"u", {1, 2}, {2}, false},
        {"u", {1}, {2}, true},  // two cells from the SOSS, of one
        {"u", {}, {5, -1}, false},
        {"u", {}, {-1}, true},
    };
    for (const soss_case& c : cases) {
        reset();
        stand_on(c.source, c.toss, &c.soss);
        EXPECT_EQ(inspect_pops_empty(p), c.empty)
            << c.source << " on " << c.soss.size() << " and " << c.toss.size();
    }
}

TEST_F(DebugInspect, StringModePushesWithoutPopping) {
    stand_on("$", {});
    p->stringmode = 1;
    EXPECT_FALSE(inspect_pops_empty(p));
}

TEST_F(DebugInspect, WhatACellIs) {
    stand_on("@", {});
    EXPECT_EQ(inspect_cell(p, '+'), "43 '+'  add");
    EXPECT_EQ(inspect_cell(p, 'Q'), "81 'Q'  no fingerprint binds it: reflects");
    EXPECT_EQ(inspect_cell(p, 'h'), "104 'h'  no instruction: reflects");
    EXPECT_EQ(inspect_cell(p, 1000), "1000  no instruction: reflects");
    EXPECT_EQ(inspect_cell(p, -1), "-1  no instruction: reflects");
    b93 = 1;
    EXPECT_EQ(inspect_cell(p, 'k'), "107 'k'  no Befunge-93 instruction: does nothing");
    EXPECT_EQ(inspect_cell(p, ' '), "32 ' '  space: does nothing");
    EXPECT_EQ(inspect_cell(p, 1000), "1000  no Befunge-93 instruction: reflects");
}

// Where the marks of the IPs that are not about to run go: the cell their next move takes them to.
TEST_F(DebugInspect, WhereTheNextMoveGoes) {
    struct row {
        const char* source;
        cell dx;
        int stringmode, space_seen, befunge93;
        cell x;  // where the move ends, on row 0
    };
    const row rows[] = {
        {"12", 1, 0, 0, 0, 1},       // the next cell
        {"1  2", 1, 0, 0, 0, 3},     // past spaces
        {"1;a b;2", 1, 0, 0, 0, 6},  // past a ; section
        {"1 2 3", -1, 0, 0, 0, 4},   // wraps to the far edge
        {"1  2", 1, 1, 0, 0, 1},     // a string's first space
        {"\"  2", 1, 1, 1, 0, 3},    // past the run's other spaces
        {"1;2", 1, 1, 0, 0, 1},      // ; is a string's character
        {"1 2", 1, 0, 0, 1, 1},      // Befunge-93: a space runs
    };
    for (const row& r : rows) {
        reset();
        stand_on(r.source, {});
        p->x = r.source[0] == '"' ? 1 : 0;  // on the string's first space
        p->dx = r.dx;
        p->dy = 0;
        p->stringmode = r.stringmode;
        p->space_seen = r.space_seen;
        b93 = r.befunge93;
        cell x = -99, y = -99;
        inspect_next_position(p, x, y);
        EXPECT_EQ(x, r.x) << r.source;
        EXPECT_EQ(y, 0) << r.source;
    }
}

}  // namespace
