// The record of a run: two runs in one process, one after the other or side by side, each count
// their own ticks against their own limit, on both engines. (Each run's memory budget:
// memory_budget_test.)
#include <gtest/gtest.h>

#include "bf98spc.h"
#include "f98ip.h"
#include "flags.h"
#include "run_record.h"
#include "zelk_run.h"

namespace {

// A program that never ends: `>` at the origin, run again at every wrap.
struct endless_run {
    run_record run;
    bfspace* space = nullptr;
    ip* p = nullptr;

    explicit endless_run(long long tick_limit) {
        run.tick_limit = tick_limit;
        space = bfspace_alloc(&run.memory);
        if (space && bfspace_store(space, 0, 0, '>')) p = ip_alloc(&run, space, 16, 4);
    }
    ~endless_run() {
        if (p) ip_free(p);
        if (space) bfspace_free(space);
    }
};

TEST(RunRecordTest, EachRunCountsItsOwnTicks) {
    const bool compiled = use_compiled_paths;
    for (const bool engine : {false, true}) {
        use_compiled_paths = engine;
        endless_run first(5), second(7);
        ASSERT_NE(first.p, nullptr);
        ASSERT_NE(second.p, nullptr);
        run_ip(first.p);
        run_ip(second.p);
        EXPECT_FALSE(first.p->halted) << engine;
        EXPECT_FALSE(second.p->halted) << engine;
        EXPECT_EQ(first.run.ticks, 5) << engine;
        EXPECT_EQ(second.run.ticks, 7) << engine;
        // A run at its limit runs no further.
        run_ip(first.p);
        EXPECT_EQ(first.run.ticks, 5) << engine;
        endless_run third(5);
        ASSERT_NE(third.p, nullptr);
        run_ip(third.p);
        EXPECT_EQ(third.run.ticks, 5) << engine;
    }
    use_compiled_paths = compiled;
}

}  // namespace
