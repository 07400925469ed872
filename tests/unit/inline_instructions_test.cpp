// The run loop does the most common instructions inline, on its own copy of the IP's state,
// and `k` reaches the same instructions through their handlers in the dispatch tables. These
// tests run ticks through the real loop and the same ticks by hand (the general move, then the
// table's handler) from the same state, and compare the IP, its stacks and funge-space: the
// inline path and the handlers must never drift apart.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "bf98spc.h"
#include "f98i.h"
#include "f98ip.h"
#include "flags.h"
#include "unit_run.h"
#include "zelk_loop.h"

namespace {

// Every instruction the run loop does inline, apart from the space, which only -93 stops on.
const std::string inline_instructions = "0123456789abcdef+-*/%`!:\\$><^v_|[]rw#jz\"'sgp";
const std::string inline_befunge93_instructions = " 0123456789+-*/%`!:\\$><^v_|#\"gp";

// One IP on its own funge-space.
struct machine {
    bfspace* space = nullptr;
    ip* p = nullptr;

    machine(int capacity) {
        space = bfspace_alloc(&unit_run.memory);
        p = ip_alloc(&unit_run, space, capacity, 8);
    }
    ~machine() {
        ip_free(p);
        bfspace_free(space);
    }
    machine(const machine&) = delete;
    machine& operator=(const machine&) = delete;

    // Rows of text with the first character at (0,0); spaces are not stored. The blocks are
    // made dense, as those of a loaded program mostly are, so that the loop runs in them on its
    // in-block path; `sparse` leaves them as the stores made them.
    void load(const std::vector<std::string>& rows, bool sparse = false) {
        for (std::size_t y = 0; y < rows.size(); ++y)
            for (std::size_t x = 0; x < rows[y].size(); ++x)
                if (rows[y][x] != ' ')
                    bfspace_store(space, static_cast<cell>(x), static_cast<cell>(y), rows[y][x]);
        if (sparse) return;
        for (std::size_t y = 0; y < rows.size(); y += 16)
            for (std::size_t x = 0; x < rows[y].size() + 16; x += 16)
                if (keytree* block =
                        find_keytree(space, static_cast<cell>(x >> 4), static_cast<cell>(y >> 4))) {
                    ASSERT_TRUE(bfspace_make_dense(space, block));
                }
    }
};

// How the IP stands before the ticks: its TOSS from the bottom up, its storage offset, modes.
struct ip_state {
    std::vector<cell> toss;
    int capacity;
    cell offx, offy;
    int stringmode;
};

const std::vector<ip_state> states = {
    {{}, 16, 0, 0, 0},                            // empty stack
    {{5}, 16, 0, 0, 0},                           // one operand
    {{7, 3}, 16, 2, 1, 0},                        // two small operands, an offset
    {{1, 0, 2}, 16, 0, 0, 0},                     // zeros: / % by zero, `j` by 0
    {{INT_MIN, -1}, 16, 0, 0, 0},                 // INT_MIN / -1 and negation
    {{INT_MAX, INT_MAX, INT_MAX}, 16, -3, 5, 0},  // overflow at the top of the range
    {{-1, INT_MIN, 1, -2}, 16, 0, 0, 0},          // negative deltas and jumps
    {{1, 2, 3, 4}, 4, 0, 0, 0},                   // full stack: pushes are dropped
    {{INT_MIN, 0, -1, INT_MAX}, 4, 0, 0, 0},      // full, at the edges of the range
    {{0, 1}, 2, 1, 1, 0},                         // full with two
    {{}, 0, 0, 0, 0},                             // a stack that holds nothing
    {{}, 16, 0, 0, 1},                            // string mode
    {{9, 8, 7, 6}, 4, 0, 0, 1},                   // string mode, full
};

void set_up(machine& m, const ip_state& state, const std::vector<std::string>& rows) {
    m.load(rows);
    for (cell v : state.toss) ip_push(m.p, v);
    m.p->offx = state.offx;
    m.p->offy = state.offy;
    m.p->stringmode = state.stringmode;
}

// One tick by hand: the general move, then what the loop does with the cell outside the inline
// path: push it in string mode, else call the table's handler for it.
void tick_by_hand(ip* p) {
    const cell c = ip_move(p);
    if (p->halted) return;
    p->instr = c;
    if (p->stringmode && c != '"') {
        ip_push(p, c);
        return;
    }
    if (c < 32 || c > 126)
        fi_unimp(p);
    else
        (b93 ? b93instable : instable)[c - 32](p);
}

std::vector<std::vector<cell>> all_stacks(ip* p) {
    std::vector<std::vector<cell>> stacks;
    for (int k = 0; k < ip_stacks_measure(p); ++k) {
        std::vector<cell> cells;
        for (int e = 0; e < ip_stack_measure_offset(p, k); ++e)
            cells.push_back(ip_stack_peek_peek(p, k, e));
        stacks.push_back(cells);
    }
    return stacks;
}

void expect_same_space(bfspace* a, bfspace* b) {
    EXPECT_EQ(a->min_x, b->min_x);
    EXPECT_EQ(a->min_y, b->min_y);
    EXPECT_EQ(a->max_x, b->max_x);
    EXPECT_EQ(a->max_y, b->max_y);
    ASSERT_EQ(bfspace_block_count(a), bfspace_block_count(b));
    bfspace_each_block(a, [&](const keytree& block) {
        const keytree* other = find_keytree(b, block.key_x, block.key_y);
        ASSERT_NE(other, nullptr) << "block (" << block.key_x << "," << block.key_y << ")";
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(bfspace_block_cell(&block, i), bfspace_block_cell(other, i)) << "cell " << i;
    });
}

void expect_same_ip(ip* a, ip* b) {
    EXPECT_EQ(a->x, b->x);
    EXPECT_EQ(a->y, b->y);
    EXPECT_EQ(a->dx, b->dx);
    EXPECT_EQ(a->dy, b->dy);
    EXPECT_EQ(a->offx, b->offx);
    EXPECT_EQ(a->offy, b->offy);
    EXPECT_EQ(a->stringmode, b->stringmode);
    EXPECT_EQ(a->space_seen, b->space_seen);
    EXPECT_EQ(a->halted, b->halted);
    EXPECT_EQ(a->exit_code, b->exit_code);
    EXPECT_EQ(a->stranded, b->stranded);
    EXPECT_EQ(all_stacks(a), all_stacks(b));
    expect_same_space(a->space, b->space);
}

// Runs `ticks` ticks of `rows` from `state` through the loop and by hand, and compares.
void expect_loop_agrees(const std::vector<std::string>& rows, const ip_state& state, int ticks,
                        const std::string& what) {
    SCOPED_TRACE(what);
    machine looped(state.capacity), by_hand(state.capacity);
    set_up(looped, state, rows);
    set_up(by_hand, state, rows);
    loop_run(looped.p, {ticks, loop_unbounded}, loop_looks::at_nothing);
    for (int i = 0; i < ticks && !by_hand.p->halted; ++i) tick_by_hand(by_hand.p);
    expect_same_ip(looped.p, by_hand.p);
}

std::string describe(char instruction, std::size_t state) {
    std::ostringstream text;
    text << "instruction '" << instruction << "', state " << state;
    return text.str();
}

// The first tick lands on the `z` at the origin by the general move; the second reaches the
// instruction after it by the loop's in-block step and does it inline. Its neighbours give `#`,
// `'`, `s`, `g` and `p` cells of their own to read and write.
std::vector<std::string> around(char instruction) {
    std::string first = "z7@";
    first.insert(first.begin() + 1, instruction);
    return {first, "1234", "5678"};
}

TEST(InlineInstructions, AgreeWithTheirHandlers) {
    b93 = 0;
    for (char c : inline_instructions)
        for (std::size_t i = 0; i < states.size(); ++i)
            expect_loop_agrees(around(c), states[i], 2, describe(c, i));
}

TEST(InlineInstructions, AgreeWithTheirBefunge93Handlers) {
    b93 = 1;
    // Under -93 the letters of Befunge-98 go to their table entries, which do nothing.
    for (char c : inline_befunge93_instructions + "abnr[]'sjxwz")
        for (std::size_t i = 0; i < states.size(); ++i)
            expect_loop_agrees(around(c), states[i], 2, describe(c, i));
    b93 = 0;
}

// Instructions at the edge of the bounds, where the next step leaves them: `#` and `'` step
// outside, `s` stores there and widens the bounds.
TEST(InlineInstructions, AgreeAtTheEdgeOfTheBounds) {
    b93 = 0;
    for (char c : std::string("#'sj"))
        for (std::size_t i = 0; i < states.size(); ++i)
            expect_loop_agrees({std::string{'z', c}}, states[i], 2, describe(c, i));
}

// Longer runs, where the loop's in-block move passes spaces and `;` sections and string mode
// meets runs of spaces: every prefix of each run agrees.
TEST(InlineInstructions, RunsThatPassSpacesAndSectionsAgree) {
    b93 = 0;
    const std::vector<std::vector<std::string>> programs = {
        {"\"a  b;c ;d\"  1 ; 2 ;3   v", "                        >  @"},
        {"1#;2;3 4  5\"  ;  \"@"},
        {"v   ;  x  ;", ">  12+  \" a\"  # ;;  @"},
        {"\"                                  x\"@"},
        {"1:   ; wrap ;  j", "  @"},
    };
    for (std::size_t n = 0; n < programs.size(); ++n)
        for (int ticks = 1; ticks <= 24; ++ticks)
            expect_loop_agrees(programs[n], states[0], ticks,
                               "program " + std::to_string(n) + ", ticks " + std::to_string(ticks));
}

// In a sparse block every move is the general move, whose fetches count uses of the block: a
// block that the IP only passes through, or runs a few instructions in, stays sparse, and one
// it runs in steadily is made dense, so that the loop then runs there on its in-block path.
TEST(InlineInstructions, LoopMakesDenseOnlyTheBlocksItRunsInSteadily) {
    b93 = 0;
    // Row 0 runs east from block (0, 0) through block (1, 0), where it meets only spaces, to
    // the 2 and the @ in block (2, 0); the x below makes block (1, 0) exist.
    std::string row(40, ' '), below(40, ' ');
    row[0] = '1';
    row[35] = '2';
    row[36] = '@';
    below[20] = 'x';
    machine passing(16);
    passing.load({row, below}, true);
    loop_run(passing.p, {3, loop_unbounded}, loop_looks::at_nothing);
    EXPECT_TRUE(passing.p->halted);
    for (cell key_x = 0; key_x < 3; ++key_x)
        EXPECT_FALSE(bfspace_is_dense(find_keytree(passing.space, key_x, 0))) << key_x;

    // 512 rounds of a countdown loop in block (0, 0), then the @ beside the _.
    machine looping(16);
    looping.load({"88*8*>1-:v", "     ^   _@"}, true);
    EXPECT_FALSE(bfspace_is_dense(find_keytree(looping.space, 0, 0)));
    loop_run(looping.p, {loop_unbounded, loop_unbounded}, loop_looks::at_nothing);
    EXPECT_TRUE(looping.p->halted);
    EXPECT_EQ(looping.p->x, 10);
    EXPECT_TRUE(bfspace_is_dense(find_keytree(looping.space, 0, 0)));
}

}  // namespace
