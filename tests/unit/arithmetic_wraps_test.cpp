// plain::wraps, which -w's overflow warning asks before every arithmetic instruction: whether the
// result differs from the one at twice the width. The cases sit at the ends of the range of a
// cell, so that the same table holds for both widths.
#include <gtest/gtest.h>

#include "cell.h"
#include "f98i_plain.h"

namespace {

struct wrap_case {
    char instruction;
    cell a, b;  // b on top
    bool wraps;
};

const wrap_case wrap_cases[] = {
    {'+', cell_max, 1, true},
    {'+', cell_max, 0, false},
    {'+', cell_min, -1, true},
    {'+', cell_min, cell_max, false},
    {'-', cell_min, 1, true},
    {'-', 0, cell_min, true},  // the 0 of an empty stack minus the smallest cell
    {'-', -1, cell_min, false},
    {'-', cell_max, -1, true},
    {'*', cell_max / 2 + 1, 2, true},
    {'*', cell_max / 2, 2, false},
    {'*', -1, cell_min, true},
    {'*', cell_min, 1, false},
    {'*', cell_min, 0, false},
    {'/', cell_min, -1, true},  // gives the smallest cell itself
    {'/', cell_min, 1, false},
    {'/', cell_max, -1, false},
    {'/', 7, 0, false},  // 0 at every width
    {'%', cell_min, -1, false},
    {'%', 7, 0, false},
    {'`', cell_max, cell_min, false},  // computes no number
    {':', cell_max, cell_max, false},  // no binary instruction
    {'1', cell_max, cell_max, false},
};

TEST(ArithmeticWraps, AtTheEndsOfTheRange) {
    for (const wrap_case& c : wrap_cases)
        EXPECT_EQ(plain::wraps(c.instruction, c.a, c.b), c.wraps)
            << c.a << " " << c.instruction << " " << c.b;
}

}  // namespace
