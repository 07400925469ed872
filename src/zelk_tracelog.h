// The trace log of -T: a line on standard error for every tick, written before the instruction
// runs. The line's form is in zelk_tracelog.cpp and the manual page.
#pragma once

#include "cell.h"

inline namespace ZELK_CELL_NAMESPACE {

struct ip;

// Writes the line of the tick about to run, for the IP standing on its cell with `instr`
// fetched. False when the line cannot be written (the log's reader has gone, say): the IP is
// then halted with exit code 1, and nothing is said, since standard error is what failed.
bool tracelog_write(ip* p);

}  // namespace ZELK_CELL_NAMESPACE
