// The memory budget of --max-memory: funge-space and the stacks count what they allocate, give it
// all back when freed, and under a limit fail the store or push that would pass it, leaving
// what is stored intact.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "bf98spc.h"
#include "f98ip.h"
#include "f98mem.h"
#include "run_record.h"

namespace {

// Each test is a run of its own, with a budget of its own.
class BudgetTest : public ::testing::Test {
protected:
    // Room for `bytes` more than is counted now.
    void limit_to(std::size_t bytes) { run.memory.limit = run.memory.used + bytes; }

    run_record run;
};

// A cell one to a block, spread far apart: each one a new sparse block, often a new group.
cell scattered_x(int i) { return cell_mul(i, 7919 * 16); }
cell scattered_y(int i) { return cell_mul(i, 104729 * 16); }

TEST_F(BudgetTest, EverythingCountedIsGivenBack) {
    const std::size_t before = run.memory.used;
    bfspace* space = bfspace_alloc(&run.memory);
    ASSERT_NE(space, nullptr);
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(bfspace_store(space, scattered_x(i), scattered_y(i), 'a'), 1);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(bfspace_store(space, i % 64, i / 64, 'b'), 1);
    ip* p = ip_alloc_growing(&run, space, 16, 8, 1 << 24);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100000; ++i) ip_push(p, i);
    ASSERT_EQ(ip_allocstack(p), 1);
    EXPECT_GT(run.memory.used, before + 100000 * sizeof(cell) + 20000 * 8);
    ip_free(p);
    bfspace_free(space);
    EXPECT_EQ(run.memory.used, before);
    EXPECT_FALSE(run.memory.reached);
}

TEST_F(BudgetTest, StoreBeyondTheLimitFailsAndKeepsWhatIsStored) {
    bfspace* space = bfspace_alloc(&run.memory);
    ASSERT_NE(space, nullptr);
    limit_to(256 * 1024);
    int stored = 0;
    while (bfspace_store(space, scattered_x(stored), scattered_y(stored), stored % 90 + 33))
        ASSERT_LT(++stored, 1000000);
    EXPECT_TRUE(run.memory.reached);
    EXPECT_LE(run.memory.used, run.memory.limit);
    EXPECT_GT(stored, 200);  // each in a group of its own, of 512 bytes
    EXPECT_EQ(bfspace_fetch(space, scattered_x(stored), scattered_y(stored)), ' ');
    for (int i = 0; i < stored; ++i)
        ASSERT_EQ(bfspace_fetch(space, scattered_x(i), scattered_y(i)), i % 90 + 33) << i;
    // A cell of a block that exists needs no storage.
    EXPECT_EQ(bfspace_store(space, scattered_x(0), scattered_y(0), 'z'), 1);
    EXPECT_EQ(bfspace_fetch(space, scattered_x(0), scattered_y(0)), 'z');
    bfspace_free(space);
}

// With 64-bit cells a dense block keeps a value beyond 32 bits in storage made for its first
// such value: under a full budget that store fails and the cell keeps its value.
TEST_F(BudgetTest, FirstWideValueOfADenseBlockNeedsStorage) {
    if constexpr (!bfspace_has_wide_values) GTEST_SKIP() << "every value fits a 32-bit cell";
    bfspace* space = bfspace_alloc(&run.memory);
    ASSERT_NE(space, nullptr);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(bfspace_store(space, i % 16, i / 16, 'd'), 1);
    ASSERT_TRUE(bfspace_is_dense(find_keytree(space, 0, 0)));
    limit_to(0);
    const cell wide = cell_mul(1 << 16, 1 << 16);
    EXPECT_EQ(bfspace_store(space, 3, 4, wide), 0);
    EXPECT_TRUE(run.memory.reached);
    EXPECT_EQ(bfspace_fetch(space, 3, 4), 'd');
    EXPECT_EQ(bfspace_store(space, 3, 4, -7), 1);
    EXPECT_EQ(bfspace_fetch(space, 3, 4), -7);
    run.memory.reached = false;
    limit_to(4096);
    EXPECT_EQ(bfspace_store(space, 3, 4, wide), 1);
    EXPECT_EQ(bfspace_store(space, 5, 5, cell_neg(wide)), 1);
    EXPECT_EQ(bfspace_fetch(space, 3, 4), wide);
    EXPECT_EQ(bfspace_fetch(space, 5, 5), cell_neg(wide));
    bfspace_free(space);
}

TEST_F(BudgetTest, GrowingStackHaltsTheIpAtTheLimit) {
    bfspace* space = bfspace_alloc(&run.memory);
    ip* p = space ? ip_alloc_growing(&run, space, 16, 8, 1 << 24) : nullptr;
    ASSERT_NE(p, nullptr);
    limit_to(100 * 1024);
    int pushed = 0;
    while (!p->halted) {
        ip_push(p, pushed);
        ASSERT_LT(++pushed, 1000000);
    }
    EXPECT_TRUE(run.memory.reached);
    EXPECT_LE(run.memory.used, run.memory.limit);
    // Where doubling would pass the limit, the stack grew by what still fitted.
    EXPECT_LT(mem_room(&run.memory), sizeof(cell));
    EXPECT_EQ(ip_stack_measure(p), pushed - 1);
    EXPECT_EQ(ip_stack_peek(p, 0), pushed - 2);
    ip_free(p);
    bfspace_free(space);
}

// Two runs in one process: each space and IP counts in its own run's budget, and one run
// reaching its limit leaves the other's alone.
TEST_F(BudgetTest, EachRunCountsInItsOwnBudget) {
    run_record other;
    bfspace* space = bfspace_alloc(&run.memory);
    bfspace* other_space = bfspace_alloc(&other.memory);
    ip* p = space ? ip_alloc(&run, space, 16, 8) : nullptr;
    ip* q = other_space ? ip_alloc(&other, other_space, 16, 8) : nullptr;
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    const std::size_t other_used = other.memory.used;
    limit_to(0);
    EXPECT_EQ(bfspace_store(space, scattered_x(1), scattered_y(1), 'a'), 0);
    EXPECT_EQ(ip_allocstack(p), 0);
    EXPECT_TRUE(run.memory.reached);
    EXPECT_TRUE(p->halted);
    EXPECT_FALSE(other.memory.reached);
    EXPECT_EQ(other.memory.used, other_used);
    EXPECT_EQ(bfspace_store(other_space, scattered_x(1), scattered_y(1), 'b'), 1);
    EXPECT_EQ(ip_allocstack(q), 1);
    EXPECT_FALSE(q->halted);
    EXPECT_GT(other.memory.used, other_used);
    ip_free(q);
    ip_free(p);
    bfspace_free(other_space);
    bfspace_free(space);
    EXPECT_EQ(other.memory.used, 0u);
}

TEST_F(BudgetTest, FixedStackDropsWithoutReachingTheLimit) {
    bfspace* space = bfspace_alloc(&run.memory);
    ip* p = space ? ip_alloc(&run, space, 4, 8) : nullptr;
    ASSERT_NE(p, nullptr);
    limit_to(0);
    for (int i = 0; i < 10; ++i) ip_push(p, i);
    EXPECT_FALSE(p->halted);
    EXPECT_FALSE(run.memory.reached);
    EXPECT_EQ(ip_stack_measure(p), 4);
    // A new stack of the stack stack is storage, though: the limit refuses it.
    EXPECT_EQ(ip_allocstack(p), 0);
    EXPECT_TRUE(p->halted);
    EXPECT_TRUE(run.memory.reached);
    ip_free(p);
    bfspace_free(space);
}

}  // namespace
