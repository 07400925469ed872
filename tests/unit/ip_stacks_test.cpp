// The IP's cell stacks: growing ones take every push up to a growth limit shared by all of them,
// through the accessors, `{` and `}` transfers and the run loop's own pushes; at the limit a push
// is dropped as on a full stack of fixed capacity, with one warning under -w. The limit here is
// low, set through ip_alloc_growing, as the command line cannot set it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bf98spc.h"
#include "f98ip.h"
#include "flags.h"
#include "unit_run.h"
#include "zelk_run.h"

namespace {

using Cells = std::vector<cell>;

// An IP whose cell stacks start with `first_cells` cells and grow, all together, to `limit`.
class GrowingStacks : public ::testing::Test {
protected:
    void make(int first_cells, std::int64_t limit, int maxstacks = 8) {
        release();
        space = bfspace_alloc(&unit_run.memory);
        ASSERT_NE(space, nullptr);
        p = ip_alloc_growing(&unit_run, space, first_cells, maxstacks, limit);
        ASSERT_NE(p, nullptr);
    }
    void release() {
        if (p) ip_free(p);
        if (space) bfspace_free(space);
        p = nullptr;
        space = nullptr;
    }
    void TearDown() override {
        release();
        warn = 0;
    }

    void push_count(int n, cell first = 0) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(ip_push(p, first + i), 1);
    }
    // The stack at `depth` in the stack stack, bottom first.
    Cells contents(cell depth = 0) {
        Cells out;
        for (int d = ip_stack_measure_offset(p, depth) - 1; d >= 0; --d)
            out.push_back(ip_stack_peek_peek(p, depth, d));
        return out;
    }
    std::int32_t capacity(cell depth = 0) {
        return static_cast<stack*>(stack_read(&p->stackstack, depth))->capacity;
    }
    // Loads `source` at the origin, as zelk loads its source file, and runs it to its end.
    void run(const std::string& source) {
        std::FILE* in = fmemopen(const_cast<char*>(source.data()), source.size(), "r");
        ASSERT_NE(in, nullptr);
        cell width, rows;
        ASSERT_EQ(bfspace_fread(space, in, 0, 0, &width, &rows, 0), 1);
        std::fclose(in);
        run_ip(p);
        ASSERT_TRUE(p->halted);
    }

    bfspace* space = nullptr;
    ip* p = nullptr;
};

Cells counting(cell from, int n) {
    Cells out;
    for (int i = 0; i < n; ++i) out.push_back(from + i);
    return out;
}

TEST_F(GrowingStacks, PushesGrowTheTossUntilTheLimit) {
    make(4, 64);
    push_count(100);
    EXPECT_EQ(contents(), counting(0, 64));
    EXPECT_EQ(capacity(), 64);
    EXPECT_EQ(p->cells_held, 64);
    EXPECT_EQ(ip_pop(p), 63);
    ip_push(p, -1);
    EXPECT_EQ(ip_stack_peek(p, 0), -1);
}

TEST_F(GrowingStacks, TheLimitCountsTheStorageOfEveryStack) {
    make(4, 64);
    push_count(30);  // 32 cells of storage
    ASSERT_EQ(ip_allocstack(p), 1);
    EXPECT_EQ(p->cells_held, 36);
    push_count(40);
    // The new TOSS may grow by the 28 cells left: to 32 cells.
    EXPECT_EQ(contents(0), counting(0, 32));
    EXPECT_EQ(p->cells_held, 64);
    // The SOSS may not grow any more: of five pushes, the two that fit its 32 cells get in.
    for (int i = 0; i < 5; ++i) ip_push_soss(p, 100 + i);
    Cells soss = counting(0, 30);
    soss.push_back(100);
    soss.push_back(101);
    EXPECT_EQ(contents(1), soss);
}

// ip_stack_room is exactly what pushes still take: that many are kept, and the next is dropped.
TEST_F(GrowingStacks, RoomIsWhatPushesStillTake) {
    make(4, 64);
    push_count(30);
    EXPECT_EQ(ip_stack_room(p), 34);
    push_count(34);
    EXPECT_EQ(ip_stack_room(p), 0);
    ip_push(p, -1);
    EXPECT_EQ(ip_stack_measure(p), 64);
    // A new TOSS starts with its 4 cells; the limit has no more for it to grow by.
    ASSERT_EQ(ip_allocstack(p), 1);
    EXPECT_EQ(ip_stack_room(p), 4);
}

TEST_F(GrowingStacks, ARemovedStackKeepsItsGrownStorageForTheNextBlock) {
    make(4, 1000);
    ASSERT_EQ(ip_allocstack(p), 1);
    push_count(100);
    const std::int64_t held = p->cells_held;
    ip_freestack(p);
    ASSERT_EQ(ip_allocstack(p), 1);
    EXPECT_EQ(p->cells_held, held);
    EXPECT_EQ(ip_stack_measure(p), 0);
    EXPECT_GE(capacity(), 100);
    push_count(300, 7);
    EXPECT_EQ(contents(), counting(7, 300));
}

TEST_F(GrowingStacks, TransfersAndZerosGrowTheirDestination) {
    make(4, 100000);
    push_count(5000, 1);
    ASSERT_EQ(ip_allocstack(p), 1);
    ASSERT_EQ(ip_transfer(p, 5000), 1);
    EXPECT_EQ(contents(0), counting(1, 5000));
    EXPECT_EQ(ip_stack_measure_offset(p, 1), 0);
    ASSERT_EQ(ip_transfer(p, -6000), 1);  // 1000 zeros first, at the deep end
    Cells back(1000, 0);
    for (cell v : counting(1, 5000)) back.push_back(v);
    EXPECT_EQ(contents(1), back);
    ip_push_zeros(p, 0, 7000);
    EXPECT_EQ(contents(0), Cells(7000, 0));
}

TEST_F(GrowingStacks, ATransferBeyondTheLimitKeepsTheDeepEndOfTheBlock) {
    make(4, 40);
    push_count(20, 1);  // 32 cells of storage
    ASSERT_EQ(ip_allocstack(p), 1);
    ASSERT_EQ(ip_transfer(p, 20), 1);  // the new TOSS may grow to 8 cells
    EXPECT_EQ(contents(0), counting(1, 8));
    EXPECT_EQ(ip_stack_measure_offset(p, 1), 0);
}

TEST_F(GrowingStacks, APushLoopEndsAtTheLimit) {
    // Pushes 1 while a 0 can still be pushed over it for _, which then turns east and loops.
    // Once the 0 is dropped, _ pops a 1 and turns west, onto the @.
    make(4, 64);
    run(">10#@_v\n^     <\n");
    EXPECT_EQ(ip_stack_measure(p), 63);
    EXPECT_EQ(capacity(), 64);
}

TEST_F(GrowingStacks, StringModeGrowsTheTossInTheRunLoop) {
    make(4, 1000);
    const std::string text(300, 'x');
    run("\"" + text + "\"1@");
    EXPECT_EQ(ip_stack_measure(p), 301);
    EXPECT_EQ(ip_stack_peek(p, 0), 1);
    EXPECT_EQ(ip_stack_peek(p, 300), 'x');
}

TEST_F(GrowingStacks, TheFirstDroppedPushIsReportedUnderWarn) {
    // The 65th character of the string, at (65,0), is the first push that finds no room; the
    // digits after the string are dropped too, with no second warning.
    struct {
        int warn;
        const char* stderr_text;
    } cases[] = {
        {1,
         "zelk warning: stack full (64 cells) at (65,0): values are being dropped; -mc sets "
         "the capacity\n"},
        {0, ""},
    };
    for (const auto& c : cases) {
        make(4, 64);
        warn = c.warn;
        ::testing::internal::CaptureStderr();
        run("\"" + std::string(100, 'y') + "\"123@");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text) << "warn " << c.warn;
        EXPECT_EQ(ip_stack_measure(p), 64);
    }
}

TEST_F(GrowingStacks, HandlersPushesAreReportedWhereTheyAre) {
    // k repeats the 1 from its own cell, (3,0): the warning names the k. The 1 that the next
    // tick reaches is dropped too, without a second warning.
    make(4, 16);
    warn = 1;
    ::testing::internal::CaptureStderr();
    run("88*k1@");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "zelk warning: stack full (16 cells) at (3,0): values are being dropped; -mc sets "
              "the capacity\n");
    EXPECT_EQ(ip_stack_measure(p), 16);
}

TEST(FixedStacks, NeverGrow) {
    bfspace* space = bfspace_alloc(&unit_run.memory);
    ip* p = ip_alloc(&unit_run, space, 3, 4);
    for (cell v = 1; v <= 5; ++v) ip_push(p, v);
    EXPECT_EQ(ip_stack_measure(p), 3);
    EXPECT_EQ(ip_stack_room(p), 0);
    EXPECT_EQ(ip_stack_peek(p, 0), 3);
    ip_push_zeros(p, 0, 10);
    EXPECT_EQ(ip_stack_measure(p), 3);
    ASSERT_EQ(ip_allocstack(p), 1);
    ASSERT_EQ(ip_transfer(p, 3), 1);
    for (cell v = 1; v <= 5; ++v) ip_push_soss(p, v);
    EXPECT_EQ(ip_stack_measure_offset(p, 1), 3);
    EXPECT_EQ(static_cast<stack*>(stack_read(&p->stackstack, 0))->capacity, 3);
    ip_free(p);
    bfspace_free(space);
}

}  // namespace
