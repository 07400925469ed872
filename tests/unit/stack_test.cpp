// The bounded stack: limits, reads by depth, 0gnirts transfer, and moving blocks between the
// top two stacks of a stack of stacks.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "f98stack.h"
#include "unit_run.h"

namespace {

using Cells = std::vector<cell>;

// A cell stack that releases itself.
struct CellStack {
    // ok keeps what stack_init returned, so the destructor releases storage only after an
    // initialisation that succeeded. A test that depends on the stack being usable asserts ok
    // first.
    explicit CellStack(std::int32_t capacity) {
        ok = stack_init(&s, capacity, sizeof(cell), &unit_run.memory);
    }
    ~CellStack() {
        if (ok) stack_release(&s, &unit_run.memory);
    }
    // A copy would hold the same storage pointer, and both destructors would release it.
    CellStack(const CellStack&) = delete;
    CellStack& operator=(const CellStack&) = delete;
    stack s{};
    int ok = 0;
};

// Stack slots come back as untyped pointers, so the value is copied out bytewise instead of read
// through a cast. The pointer must not be null; callers assert that first where a null is
// possible.
cell cell_at(const void* p) {
    cell v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The last value ends up on top. A failed ASSERT_EQ returns from this helper only: the calling
// test is marked failed but carries on.
void push_all(stack* s, const Cells& values) {
    for (cell v : values) ASSERT_EQ(stack_push(s, &v), 1);
}

// Bottom first.
Cells contents(const stack* s) {
    // Reads by depth rather than popping, so the stack under test is unchanged. After pushing 1,
    // 2, 3 the loop starts at depth 2, which holds 1, and ends at depth 0, which holds 3. An empty
    // stack starts at -1 and gives an empty list.
    Cells out;
    for (std::int32_t d = stack_measure(s) - 1; d >= 0; --d)
        out.push_back(cell_at(stack_read(s, d)));
    return out;
}

std::string show(const Cells& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ' ';
        out += std::to_string(v[i]);
    }
    out += ']';
    return out;
}

// ---------------------------------------------------------------------------------------------
// Initialisation and limits

TEST(StackTest, InitRejectsNullRecordAndNegativeCapacity) {
    // The other arguments are valid here, so the null record alone must cause the refusal.
    EXPECT_EQ(stack_init(nullptr, 3, sizeof(cell), &unit_run.memory), 0);
    stack s{};
    EXPECT_EQ(stack_init(&s, -1, sizeof(cell), &unit_run.memory), 0);
    EXPECT_EQ(stack_init(&s, INT32_MIN, sizeof(cell), &unit_run.memory), 0);

    // The record that was refused twice above is initialised with a valid capacity, so a refusal
    // must not spoil it for later use. A top of -1 means empty: top is the index of the highest
    // element, not a count.
    ASSERT_EQ(stack_init(&s, 3, sizeof(cell), &unit_run.memory), 1);
    EXPECT_EQ(s.top, -1);
    EXPECT_EQ(s.capacity, 3);
    EXPECT_EQ(s.elem_size, static_cast<std::int32_t>(sizeof(cell)));
    EXPECT_EQ(stack_measure(&s), 0);
    stack_release(&s, &unit_run.memory);

    // A null stack measures as empty, and clearing one must simply return.
    EXPECT_EQ(stack_measure(nullptr), 0);
    stack_clear(nullptr);
}

TEST(StackTest, FullStackRefusesPushesAndKeepsItsContents) {
    CellStack st(3);
    ASSERT_TRUE(st.ok);
    push_all(&st.s, {1, 2, 3});
    cell four = 4;
    EXPECT_EQ(stack_push(&st.s, &four), 0);
    // The second refusal checks that the first did not move the top or count the rejected element.
    EXPECT_EQ(stack_push(&st.s, &four), 0);
    EXPECT_EQ(stack_measure(&st.s), 3);
    EXPECT_EQ(contents(&st.s), (Cells{1, 2, 3}));
    // The placeholder push obeys the same limit as the ordinary push, but reports it with null
    // rather than 0.
    EXPECT_EQ(stack_push_placeholder(&st.s), nullptr);
    EXPECT_EQ(stack_measure(&st.s), 3);
}

TEST(StackTest, PopsInReverseOrderThenGivesNull) {
    CellStack st(3);
    push_all(&st.s, {1, 2, 3});
    for (cell want : {3, 2, 1}) {
        void* p = stack_pop(&st.s);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(cell_at(p), want);
    }
    EXPECT_EQ(stack_pop(&st.s), nullptr);
    EXPECT_EQ(st.s.top, -1);
    // A further pop on an empty stack must leave top at -1. If each underflow lowered it, the 7
    // pushed below would not land in the bottom slot.
    EXPECT_EQ(stack_pop(&st.s), nullptr);
    EXPECT_EQ(st.s.top, -1);
    // Still usable after the underflows.
    push_all(&st.s, {7});
    EXPECT_EQ(contents(&st.s), (Cells{7}));
}

TEST(StackTest, ReadByDepthFromTheTop) {
    CellStack st(5);
    push_all(&st.s, {1, 2, 3});
    // The sign of a depth is ignored: -1 reads the same element as 1. Depth 3 is one past the
    // bottom of three elements and gives null. INT32_MIN is listed because its magnitude does not
    // fit in 32 bits, so a plain negation would overflow. Zero can mark "no element" because only
    // 1, 2 and 3 are pushed.
    struct {
        std::int32_t depth;
        int value;  // 0: beyond the bottom
    } cases[] = {{0, 3},  {1, 2},  {2, 1},  {3, 0},         {4, 0},
                 {-1, 2}, {-2, 1}, {-3, 0}, {INT32_MAX, 0}, {INT32_MIN, 0}};
    for (auto c : cases) {
        void* p = stack_read(&st.s, c.depth);
        if (c.value == 0) {
            EXPECT_EQ(p, nullptr) << "depth " << c.depth;
        } else {
            ASSERT_NE(p, nullptr) << "depth " << c.depth;
            EXPECT_EQ(cell_at(p), c.value) << "depth " << c.depth;
        }
    }
    // Compares addresses, not values: both signs must lead to the very same slot.
    EXPECT_EQ(stack_read(&st.s, -1), stack_read(&st.s, 1));
    EXPECT_EQ(stack_measure(&st.s), 3);
}

TEST(StackTest, ZeroCapacityStackHoldsNothing) {
    // Zero is a valid capacity, unlike a negative one: initialisation succeeds, and each later
    // operation meets a stack that is empty and full at once.
    CellStack st(0);
    ASSERT_TRUE(st.ok);
    cell v = 1;
    EXPECT_EQ(stack_push(&st.s, &v), 0);
    EXPECT_EQ(stack_push_placeholder(&st.s), nullptr);
    EXPECT_EQ(stack_pop(&st.s), nullptr);
    EXPECT_EQ(stack_read(&st.s, 0), nullptr);
    EXPECT_EQ(stack_measure(&st.s), 0);
}

TEST(StackTest, PlaceholderIsAZeroedNewTop) {
    CellStack st(2);
    // A cell of -1 has every bit set, so any byte that the placeholder push fails to clear shows
    // up in the value read back.
    push_all(&st.s, {-1, -1});  // leave both slots dirty
    stack_pop(&st.s);
    stack_pop(&st.s);
    for (int i = 0; i < 2; ++i) {
        void* p = stack_push_placeholder(&st.s);
        ASSERT_NE(p, nullptr);
        // The returned pointer must address the new top itself, since callers fill the element in
        // through it.
        EXPECT_EQ(p, stack_read(&st.s, 0));
        EXPECT_EQ(cell_at(p), 0);
        EXPECT_EQ(stack_measure(&st.s), i + 1);
    }
    EXPECT_EQ(stack_push_placeholder(&st.s), nullptr);

    // Zero-filled over the whole element, whatever its size.
    struct wide {
        // Wider than a cell, so zeroing only a cell's worth of bytes would leave 0xAB in the rest.
        unsigned char bytes[40];
    };
    stack ws{};
    // With a capacity of 1, the placeholder has to reuse the slot that the junk was written to.
    ASSERT_EQ(stack_init(&ws, 1, sizeof(wide), &unit_run.memory), 1);
    wide junk;
    std::memset(&junk, 0xAB, sizeof junk);
    ASSERT_EQ(stack_push(&ws, &junk), 1);
    stack_pop(&ws);
    auto* w = static_cast<unsigned char*>(stack_push_placeholder(&ws));
    ASSERT_NE(w, nullptr);
    for (unsigned char b : std::vector<unsigned char>(w, w + sizeof(wide))) EXPECT_EQ(b, 0);
    stack_release(&ws, &unit_run.memory);
}

TEST(StackTest, ClearEmptiesAndStackIsReusable) {
    CellStack st(4);
    push_all(&st.s, {1, 2, 3, 4});
    stack_clear(&st.s);
    EXPECT_EQ(stack_measure(&st.s), 0);
    EXPECT_EQ(stack_pop(&st.s), nullptr);
    // Four more pushes into a capacity of 4 show that clearing gives back all the room, not just
    // part of it.
    push_all(&st.s, {5, 6, 7, 8});
    EXPECT_EQ(contents(&st.s), (Cells{5, 6, 7, 8}));
}

// ---------------------------------------------------------------------------------------------
// Growing storage

TEST(StackGrowTest, DoublesOrTakesWhatIsNeededUpToTheMost) {
    // The new capacity is the larger of double the old one and what is needed, cut to the most.
    // From 4 with 5 needed that is 8; with 20 needed it is 20; with a most of 6 it is 6. The
    // result is 1 whenever the capacity rose, even if it stayed short of the need, as with 50
    // needed and a most of 10. Doubling 0 gives 0, so there the need decides.
    struct {
        std::int32_t capacity;
        std::int64_t needed, most;
        int grew;
        std::int32_t capacity_after;
    } cases[] = {
        {4, 5, 100, 1, 8},        // doubles
        {4, 20, 100, 1, 20},      // more than double is needed
        {4, 5, 6, 1, 6},          // doubling would pass the most
        {4, 50, 10, 1, 10},       // partly: the most is less than needed
        {4, 5, 4, 0, 4},          // at the most already
        {0, 1, 100, 1, 1},        // a stack of capacity 0 grows too
        {4, 5, INT64_MAX, 1, 8},  // no most at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "capacity " << c.capacity << " needed " << c.needed << " most " << c.most);
        CellStack st(c.capacity);
        ASSERT_TRUE(st.ok);
        Cells filled;
        // The stack is filled to the brim with distinct values, so an element lost or shifted
        // while the storage grows shows in the comparison below.
        for (cell v = 1; v <= c.capacity; ++v) filled.push_back(v);
        push_all(&st.s, filled);
        EXPECT_EQ(stack_grow(&st.s, c.needed, c.most, &unit_run.memory), c.grew);
        EXPECT_EQ(st.s.capacity, c.capacity_after);
        EXPECT_EQ(contents(&st.s), filled);
        // The new room takes pushes, up to the new capacity.
        for (std::int32_t i = c.capacity; i < c.capacity_after; ++i) push_all(&st.s, {-i});
        // The stack is full again at this point, whether or not it grew, so one more push must be
        // refused.
        cell v = 9;
        EXPECT_EQ(stack_push(&st.s, &v), 0);
    }
}

TEST(StackGrowTest, StorageBeyondPhysicalMemoryIsNotAskedFor) {
    // Elements of a mebibyte: 2147483647 of them are far more than any machine holds.
    stack s{};
    ASSERT_EQ(stack_init(&s, 1, 1 << 20, &unit_run.memory), 1);
    // A refused growth must leave the capacity and the old storage as they were; both are checked
    // next.
    EXPECT_EQ(stack_grow(&s, INT32_MAX, INT32_MAX, &unit_run.memory), 0);
    EXPECT_EQ(s.capacity, 1);
    EXPECT_NE(stack_push_placeholder(&s), nullptr);  // the storage it had still serves
    stack_release(&s, &unit_run.memory);
}

TEST(StackGrowTest, PushZerosFillsWhatRoomThereIs) {
    // The number pushed is the smaller of the count and the free room: 9 zeros into a capacity of
    // 5 holding one element gives 4. Zero and negative counts push nothing, and INT64_MAX must be
    // cut to the room without overflowing.
    struct {
        std::int32_t capacity;
        Cells before;
        std::int64_t count, pushed;
        Cells after;
    } cases[] = {
        {5, {7}, 3, 3, {7, 0, 0, 0}}, {5, {7}, 9, 4, {7, 0, 0, 0, 0}},
        {5, {7}, 0, 0, {7}},          {5, {7}, -3, 0, {7}},
        {1, {7}, 2, 0, {7}},          {3, {}, INT64_MAX, 3, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        CellStack st(c.capacity);
        push_all(&st.s, Cells(static_cast<std::size_t>(c.capacity), -1));  // dirty slots
        stack_clear(&st.s);
        push_all(&st.s, c.before);
        EXPECT_EQ(stack_push_zeros(&st.s, c.count), c.pushed) << "count " << c.count;
        EXPECT_EQ(contents(&st.s), c.after) << "count " << c.count;
    }
}

// ---------------------------------------------------------------------------------------------
// 0gnirts

TEST(StackStringTest, PushLaysTheBytesOverATerminator) {
    // The terminating 0 goes in first and the bytes follow from last to first, leaving the first
    // character on top. Bytes from 0x80 up are expected as negative cells: 0xe9 is 233, and 233 -
    // 256 = -23.
    struct {
        std::string text;
        Cells expected;  // bottom first
    } cases[] = {
        {"ab", {0, 98, 97}},          {"", {0}}, {"a b", {0, 98, 32, 97}}, {"\xe9", {0, -23}},
        {"\x7f\x80", {0, -128, 127}},
    };
    for (const auto& c : cases) {
        CellStack st(10);
        stack_push_string(&st.s, c.text.c_str());
        EXPECT_EQ(contents(&st.s), c.expected) << "\"" << c.text << "\"";
    }
}

TEST(StackStringTest, PushOntoAFillingStackKeepsTheTerminatorAndLastBytes) {
    // Because pushing starts with the terminator and the end of the text, a full stack costs the
    // string its first characters. "abcde" into three slots leaves 0, e, d, which still pops as a
    // terminated string. On a stack already full, not even the terminator gets in.
    struct {
        std::int32_t capacity;
        Cells before;
        const char* text;
        Cells after;
    } cases[] = {
        {3, {}, "abcde", {0, 'e', 'd'}},
        {4, {9}, "abc", {9, 0, 'c', 'b'}},
        {2, {9}, "abc", {9, 0}},
        {1, {9}, "ab", {9}},
    };
    for (const auto& c : cases) {
        CellStack st(c.capacity);
        push_all(&st.s, c.before);
        stack_push_string(&st.s, c.text);
        EXPECT_EQ(contents(&st.s), c.after) << c.text << " into capacity " << c.capacity;
    }
}

TEST(StackStringTest, PopTakesBytesUpToTheTerminator) {
    // Each cell is cut to its low byte before use. 321 is 256 + 65 and -191 is -256 + 65, so both
    // give A, while 256 has a low byte of 0 and ends the string like a real terminator. Running
    // out of cells also ends it. The terminator is consumed, and anything below it stays.
    struct {
        Cells before;  // bottom first
        std::string text;
        Cells after;
    } cases[] = {
        {{0, 98, 97}, "ab", {}},
        {{5, 0, 98, 97}, "ab", {5}},
        {{98, 97}, "ab", {}},
        {{}, "", {}},
        {{0}, "", {}},
        {{1, 0}, "", {1}},
        {{7, 256, 97}, "a", {7}},
        {{321}, "A", {}},
        {{0, -191}, "A", {}},
        {{0, -23}, "\xe9", {}},
        {{3, 0, 'c', 0, 'b', 'a'}, "ab", {3, 0, 'c'}},
    };
    for (const auto& c : cases) {
        CellStack st(10);
        push_all(&st.s, c.before);
        // Text already in the string must be replaced rather than appended to, even when the
        // popped string is empty.
        std::string text = "leftover";
        stack_pop_string(&st.s, text);
        EXPECT_EQ(text, c.text) << show(c.before);
        EXPECT_EQ(contents(&st.s), c.after) << show(c.before);
    }
}

TEST(StackStringTest, LongStringRoundTripsWhole) {
    std::string text;
    // The characters run from 33 to 122, so no zero byte cuts the string short, and the period of
    // 90 makes a lost or shifted stretch visible.
    for (int i = 0; i < 1000; ++i) text.push_back(static_cast<char>('!' + i % 90));
    CellStack st(1500);
    push_all(&st.s, {42});
    stack_push_string(&st.s, text.c_str());
    // The 1000 characters, their terminator and the 42 underneath.
    EXPECT_EQ(stack_measure(&st.s), 1002);
    std::string back;
    stack_pop_string(&st.s, back);
    EXPECT_EQ(back, text);
    EXPECT_EQ(contents(&st.s), (Cells{42}));
}

// ---------------------------------------------------------------------------------------------
// Transfers on a stack of stacks

// A stack of cell stacks; index 0 is the bottom stack. Releases everything at the end.
class StackOfStacks {
public:
    explicit StackOfStacks(std::int32_t capacity) {
        ok = stack_init(&stacks, capacity, sizeof(stack), &unit_run.memory);
    }
    ~StackOfStacks() {
        // The inner stack records live inside the outer stack's storage, so each must be released
        // before that storage goes.
        while (void* p = stack_pop(&stacks))
            stack_release(static_cast<stack*>(p), &unit_run.memory);
        stack_release(&stacks, &unit_run.memory);
    }
    StackOfStacks(const StackOfStacks&) = delete;
    StackOfStacks& operator=(const StackOfStacks&) = delete;

    void add(std::int32_t capacity, const Cells& values) {
        // The record is initialised in place in the outer stack's slot, so no copy of it exists.
        // The stack added last is the TOSS and the one before it the SOSS.
        auto* s = static_cast<stack*>(stack_push_placeholder(&stacks));
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(stack_init(s, capacity, sizeof(cell), &unit_run.memory), 1);
        push_all(s, values);
    }
    stack* from_top(std::int32_t depth) { return static_cast<stack*>(stack_read(&stacks, depth)); }
    // Needs at least one stack, and soss() at least two, because the result of from_top is used
    // without a null check.
    Cells toss() { return contents(from_top(0)); }
    Cells soss() { return contents(from_top(1)); }

    stack stacks{};
    int ok = 0;
};

// A positive count moves cells from SOSS to TOSS, a negative one from TOSS to SOSS. The cell lists
// are written bottom first.
struct TransferCase {
    Cells soss, toss;
    std::int32_t soss_capacity, toss_capacity;
    std::int32_t count;
    cell filler;
    Cells soss_after, toss_after;
};

TEST(StackTransferTest, MovesBlocksBetweenTheTopTwoStacks) {
    // The block is worked out at its full length, fillers at the deep end, and goes in from that
    // end until the receiver is full. Moving 3 from 1 2 3 onto 8 9 with capacity 4 leaves room for
    // two, so 1 and 2 arrive and 3 is lost. With count 5, filler -1 and capacity 2, the block is
    // -1 -1 1 2 3 and only the fillers arrive.
    const TransferCase cases[] = {
        // SOSS to TOSS, order kept.
        {{1, 2, 3}, {}, 10, 10, 2, 0, {1}, {2, 3}},
        {{1, 2, 3}, {5}, 10, 10, 2, 0, {1}, {5, 2, 3}},
        {{1, 2, 3}, {}, 10, 10, 3, 0, {}, {1, 2, 3}},
        // Short of elements: the filler makes up the deep end.
        {{1, 2, 3}, {}, 10, 10, 5, 0, {}, {0, 0, 1, 2, 3}},
        {{1, 2, 3}, {}, 10, 10, 5, -7, {}, {-7, -7, 1, 2, 3}},
        {{}, {4}, 10, 10, 2, 9, {}, {4, 9, 9}},
        // TOSS to SOSS.
        {{}, {6, 7, 8, 9}, 10, 10, -2, 0, {8, 9}, {6, 7}},
        {{1}, {6, 7, 8, 9}, 10, 10, -2, 0, {1, 8, 9}, {6, 7}},
        {{}, {6, 7, 8, 9}, 10, 10, -6, 5, {5, 5, 6, 7, 8, 9}, {}},
        // The receiving stack fills up: the deep end gets in, the moved block is gone anyway.
        {{1, 2, 3}, {8, 9}, 10, 4, 3, 0, {}, {8, 9, 1, 2}},
        {{1, 2, 3}, {}, 10, 2, 5, -1, {}, {-1, -1}},
        {{}, {6, 7, 8}, 1, 10, -3, 0, {6}, {}},
        // Nothing to do.
        {{1, 2, 3}, {4, 5}, 10, 10, 0, 0, {1, 2, 3}, {4, 5}},
    };
    for (const TransferCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "SOSS " << show(c.soss) << " TOSS " << show(c.toss)
                                          << " count " << c.count << " filler " << c.filler);
        StackOfStacks ss(4);
        ASSERT_TRUE(ss.ok);
        ss.add(4, {100, 200});  // a third stack below, never touched
        ss.add(c.soss_capacity, c.soss);
        ss.add(c.toss_capacity, c.toss);
        // The transfer reports success even when the receiver could not take the whole block, and
        // for a count of 0.
        EXPECT_EQ(stack_stack_transfer(&ss.stacks, c.count, &c.filler), 1);
        EXPECT_EQ(stack_measure(&ss.stacks), 3);
        EXPECT_EQ(ss.soss(), c.soss_after);
        EXPECT_EQ(ss.toss(), c.toss_after);
        EXPECT_EQ(contents(ss.from_top(2)), (Cells{100, 200}));
    }
}

TEST(StackTransferTest, ExtremeCountsFillTheReceiverAndEmptyTheGiver) {
    cell filler = 3;
    {
        StackOfStacks ss(2);
        ss.add(4, {1, 2});
        ss.add(4, {6, 7, 8});
        // INT32_MIN has no positive counterpart in 32 bits. The block is 6 7 8 under a vast run of
        // fillers, so the two free slots of the SOSS take fillers only and the TOSS still loses
        // all three cells.
        EXPECT_EQ(stack_stack_transfer(&ss.stacks, INT32_MIN, &filler), 1);
        EXPECT_EQ(ss.soss(), (Cells{1, 2, 3, 3}));
        EXPECT_EQ(ss.toss(), Cells{});
    }
    {
        StackOfStacks ss(2);
        ss.add(4, {1, 2});
        ss.add(4, {6});
        // The TOSS has three free slots, all taken by fillers, and the 1 and 2 of the SOSS are
        // lost.
        EXPECT_EQ(stack_stack_transfer(&ss.stacks, INT32_MAX, &filler), 1);
        EXPECT_EQ(ss.soss(), Cells{});
        EXPECT_EQ(ss.toss(), (Cells{6, 3, 3, 3}));
    }
}

TEST(StackTransferTest, NeedsTwoStacks) {
    cell filler = 0;
    StackOfStacks ss(3);
    ss.add(10, {1, 2, 3});
    // With one stack the transfer fails whatever the count, including 0, which succeeds once there
    // are two. The lone stack must come through untouched.
    for (std::int32_t count : {2, -2, 0}) {
        EXPECT_EQ(stack_stack_transfer(&ss.stacks, count, &filler), 0) << count;
        EXPECT_EQ(stack_measure(&ss.stacks), 1);
        EXPECT_EQ(ss.toss(), (Cells{1, 2, 3}));
    }
    // No stack at all is refused in the same way as a single one.
    StackOfStacks none(3);
    EXPECT_EQ(stack_stack_transfer(&none.stacks, 1, &filler), 0);
    EXPECT_EQ(stack_measure(&none.stacks), 0);
}

}  // namespace
