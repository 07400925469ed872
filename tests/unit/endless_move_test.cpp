// Moves that can never end: the move's verdict against a walk that takes every step and keeps
// every state it has been in (position, and inside a `;` section or not), which has found an
// endless move once it comes back to a state. In small random spaces, in fast mode and under -F,
// and on lines that go round the whole cell range, which no such walk could finish.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "bf98spc.h"
#include "f98i.h"
#include "f98ip.h"
#include "flags.h"
#include "unit_run.h"

namespace {

cell here(ip* p) { return bfspace_fetch(p->space, p->x, p->y); }

struct Outcome {
    bool endless;
    cell x, y, c;  // where the move ended and the cell there, when it did
};

// The move one advance at a time. The IP's line is periodic, so a move that never ends comes
// back to a state it was in; in a small space that happens soon.
Outcome walk_every_step(ip* p) {
    std::set<std::tuple<cell, cell, bool>> seen;
    bool in_section = false;
    ip_advance(p);
    for (;;) {
        if (p->stranded) return {false, 0, 0, 0};  // only the first advance can strand it
        const cell c = here(p);
        if (!seen.insert({p->x, p->y, in_section}).second) return {true, 0, 0, 0};
        if (in_section) {
            if (c == ';') in_section = false;
        } else if (c == ';') {
            if (p->stringmode) return {false, p->x, p->y, c};
            in_section = true;
        } else if (c == ' ') {
            if (b93 || (p->stringmode && !p->space_seen)) return {false, p->x, p->y, c};
        } else {
            return {false, p->x, p->y, c};
        }
        ip_advance(p);
    }
}

// ip_move with standard output, where -F writes its marks, going nowhere.
cell move_quietly(ip* p) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
    const cell c = ip_move(p);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return c;
}

struct Start {
    cell x, y, dx, dy;
    int stringmode, space_seen;
};

ip* ip_at(bfspace* space, const Start& s) {
    ip* p = ip_alloc(&unit_run, space, 16, 4);
    p->x = s.x;
    p->y = s.y;
    p->dx = s.dx;
    p->dy = s.dy;
    p->stringmode = s.stringmode;
    p->space_seen = s.space_seen;
    return p;
}

std::string show(const Start& s) {
    std::ostringstream out;
    out << "from (" << s.x << "," << s.y << ") by (" << s.dx << "," << s.dy << ")"
        << (s.stringmode ? " in string mode" : "") << (s.space_seen ? " after a space" : "")
        << (b93 ? " under -93" : "") << (fast ? "" : " under -F");
    return out.str();
}

struct Tally {
    int endless = 0, ended = 0;
};

// The move from `s` against the step-by-step walk: the same end, or both endless, with the
// IP put back where it set out and the run stopped.
void expect_same_verdict(bfspace* space, const Start& s, Tally& tally) {
    ip* walker = ip_at(space, s);
    const Outcome want = walk_every_step(walker);
    const bool strands_off_the_space = walker->stranded;
    ip_free(walker);
    if (strands_off_the_space) return;
    ++(want.endless ? tally.endless : tally.ended);
    ip* p = ip_at(space, s);
    const cell c = fast ? ip_move(p) : move_quietly(p);
    if (want.endless) {
        EXPECT_EQ(p->stranded, ip_no_instruction) << show(s);
        EXPECT_TRUE(p->halted && p->exit_code == 1) << show(s);
        EXPECT_EQ(p->x, s.x) << show(s);
        EXPECT_EQ(p->y, s.y) << show(s);
    } else {
        EXPECT_EQ(p->stranded, 0) << show(s);
        EXPECT_EQ(p->x, want.x) << show(s);
        EXPECT_EQ(p->y, want.y) << show(s);
        EXPECT_EQ(c, want.c) << show(s);
    }
    ip_free(p);
}

class EndlessMoveTest : public ::testing::Test {
protected:
    void TearDown() override {
        fast = 1;
        b93 = 0;
    }
};

TEST_F(EndlessMoveTest, MatchesTheStepByStepWalkInSmallSpaces) {
    std::mt19937 random(15);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const cell large_deltas[] = {INT_MIN, INT_MAX, 1234567, -7654321, 65536, 3 << 29};
    Tally tally;
    for (int round = 0; round < 4000; ++round) {
        bfspace* space = bfspace_alloc(&unit_run.memory);
        // Mostly spaces and `;`, so that many moves find nothing; some of the spaces stored.
        const int cells = pick(1, 12);
        for (int i = 0; i < cells; ++i) {
            const int kind = pick(0, 9);
            const cell c = kind < 4 ? ';' : kind < 8 ? ' ' : 'a';
            bfspace_store(space, pick(-20, 20), pick(-6, 6), c);
        }
        Start s{pick(-22, 22), pick(-8, 8), pick(-3, 3), pick(-3, 3), pick(0, 3) == 0, pick(0, 1)};
        if (pick(0, 5) == 0) s.dx = large_deltas[pick(0, 5)];
        if (pick(0, 5) == 0) s.dy = large_deltas[pick(0, 5)];
        fast = pick(0, 2) != 0;
        b93 = pick(0, 5) == 0;
        SCOPED_TRACE("round " + std::to_string(round));
        expect_same_verdict(space, s, tally);
        bfspace_free(space);
        if (HasFailure()) break;
    }
    EXPECT_GT(tally.endless, 500);
    EXPECT_GT(tally.ended, 500);
}

struct RowCase {
    const char* what;
    std::string row;  // every cell stored, spaces too, from (0, 0) east
    cell start_x, dx;
    cell end_x;  // where the move ends, or -1 when it never does
};

// With an odd number of `;` on the line a cell that one lap passes inside a section, the next
// passes outside: a move may need two laps to find its instruction. The long rows have a stored
// cell in every block, so that the walk goes a block at a time.
std::string long_row(int width, int semicolon_at, int a_at) {
    std::string row(width, ' ');
    row[semicolon_at] = ';';
    if (a_at >= 0) row[a_at] = 'a';
    return row;
}

const RowCase kRowCases[] = {
    {"a lone ; and a space", "; ", 1, 1, -1},
    {"a lone ; going west", " ;  ", 0, -1, -1},
    {"a section holding the only instruction", ";a;", 2, 1, -1},
    {"sections and spaces", ";a; ;b;  ;;", 3, 1, -1},
    {"an instruction in a section on the first lap only", "     ;    a          ", 15, 1, 10},
    {"the same going west", "     a    ;          ", 1, -1, 5},
    {"back to its own cell across a section that wraps", " ; a ; ", 3, 1, 3},
    {"a stride that misses the instruction", ";  a    ", 0, 2, -1},
    {"a stride that meets it", ";   a   ", 0, 2, 4},
    {"a long row, the instruction found on the second lap", long_row(20000, 5, 10), 20, 1, 10},
    {"a long row without one", long_row(20000, 5, -1), 20, 1, -1},
};

TEST_F(EndlessMoveTest, RowsOfSpacesAndSections) {
    for (int mode = 0; mode < 2; ++mode) {
        fast = mode == 0;
        for (const RowCase& r : kRowCases) {
            SCOPED_TRACE(std::string(r.what) + (fast ? "" : " under -F"));
            bfspace* space = bfspace_alloc(&unit_run.memory);
            for (std::size_t i = 0; i < r.row.size(); ++i)
                bfspace_store(space, static_cast<cell>(i), 0, r.row[i]);
            ip* p = ip_at(space, {r.start_x, 0, r.dx, 0, 0, 0});
            const cell c = fast ? ip_move(p) : move_quietly(p);
            if (r.end_x < 0) {
                EXPECT_EQ(p->stranded, ip_no_instruction);
                EXPECT_EQ(p->x, r.start_x);
            } else {
                EXPECT_EQ(p->stranded, 0);
                EXPECT_EQ(c, 'a');
                EXPECT_EQ(p->x, r.end_x);
            }
            ip_free(p);
            bfspace_free(space);
        }
    }
}

// A space whose bounds are the whole cell range on both axes, so that no line ever leaves
// them: with an odd delta on either axis a line goes through 2^32 positions before it is back.
bfspace* whole_range_space() {
    bfspace* space = bfspace_alloc(&unit_run.memory);
    bfspace_store(space, INT_MIN, INT_MIN, ' ');
    bfspace_store(space, INT_MAX, INT_MAX, ' ');
    for (int i = 0; i < 40; ++i) bfspace_store(space, i * 37, i * 11 + 3, 'z');  // off the lines
    return space;
}

struct RingCase {
    const char* what;
    cell dx, dy;
    std::int64_t steps;  // to the one instruction on the line, or -1 for none
    cell instruction;
};

const RingCase kRingCases[] = {
    {"a row round the ring", 1, 0, -1, 0},
    {"a column round the ring", 0, -1, -1, 0},
    {"a diagonal", 1, 1, -1, 0},
    {"small odd strides", 3, 5, -1, 0},
    {"large odd strides", 1234567, 7654321, -1, 0},
    {"even strides", 2, 6, -1, 0},
    {"large even strides", 2468, -1234, -1, 0},
    {"half the ring and one", INT_MIN, 1, -1, 0},
    {"standing still", 0, 0, -1, 0},
    {"a section that wraps round the ring", 3, 5, 3000000000, ';'},
    {"an instruction far along a row", 1, 0, 3000000000, '@'},
    {"an instruction far along odd strides", 1234567, 7654321, 3000000000, '@'},
    {"an instruction far along even strides", 2, 6, 2000000000, '@'},
    {"an instruction on the last step of the ring", 3, 5, 4294967295, '@'},
};

TEST_F(EndlessMoveTest, LinesRoundTheWholeCellRange) {
    for (int mode = 0; mode < 2; ++mode) {
        fast = mode == 0;
        for (const RingCase& r : kRingCases) {
            // Under -F a move that ends far away writes a mark for every cell on the way.
            if (!fast && r.instruction == '@') continue;
            SCOPED_TRACE(std::string(r.what) + (fast ? "" : " under -F"));
            bfspace* space = whole_range_space();
            const Start s{5, 7, r.dx, r.dy, 0, 0};
            const cell ax = cell_add(s.x, cell_mul(static_cast<cell>(r.steps), r.dx));
            const cell ay = cell_add(s.y, cell_mul(static_cast<cell>(r.steps), r.dy));
            if (r.steps >= 0) bfspace_store(space, ax, ay, r.instruction);
            ip* p = ip_at(space, s);
            const cell c = fast ? ip_move(p) : move_quietly(p);
            if (r.instruction == '@') {
                EXPECT_EQ(p->stranded, 0);
                EXPECT_EQ(c, '@');
                EXPECT_EQ(p->x, ax);
                EXPECT_EQ(p->y, ay);
            } else {
                // A lone `;` on the line opens a section that it closes itself, a ring later.
                EXPECT_EQ(p->stranded, ip_no_instruction);
                EXPECT_EQ(p->x, s.x);
                EXPECT_EQ(p->y, s.y);
            }
            ip_free(p);
            bfspace_free(space);
        }
    }
}

// `k` finds the instruction it repeats with a move of its own, which gives up the same way. (In a
// program the line of a `k` holds the `k`; here the IP stands on a space.)
TEST_F(EndlessMoveTest, TheMoveThatKMakes) {
    bfspace* space = bfspace_alloc(&unit_run.memory);
    for (cell x = 0; x < 8; ++x) bfspace_store(space, x, 0, x == 6 ? ';' : ' ');
    ip* p = ip_at(space, {3, 0, 1, 0, 0, 0});
    ip_push(p, 2);
    instable['k' - 32](p);
    EXPECT_EQ(p->stranded, ip_no_instruction);
    EXPECT_TRUE(p->halted);
    EXPECT_EQ(p->x, 3);
    ip_free(p);
    bfspace_free(space);
}

// String mode yields the first space of a run; after that a line of spaces goes on for ever.
TEST_F(EndlessMoveTest, StringModeOnALineOfSpaces) {
    bfspace* space = whole_range_space();
    ip* p = ip_at(space, {5, 7, 1, 0, 1, 0});
    EXPECT_EQ(ip_move(p), ' ');
    EXPECT_EQ(p->stranded, 0);
    EXPECT_EQ(p->space_seen, 1);
    EXPECT_EQ(p->x, 6);
    ip_move(p);
    EXPECT_EQ(p->stranded, ip_no_instruction);
    EXPECT_EQ(p->x, 6);
    ip_free(p);
    bfspace_free(space);
}

}  // namespace
