// The run that the unit tests' funge-spaces, stacks and IPs belong to, unless a test makes a
// record of its own: no tick limit, no memory limit, the system's files and commands.
#pragma once

#include "cell.h"
#include "run_record.h"

inline namespace ZELK_CELL_NAMESPACE {

inline run_record unit_run;

}  // namespace ZELK_CELL_NAMESPACE
