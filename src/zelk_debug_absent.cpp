// The debugger of a zelk built without ncurses: -d says so and the run does not start.
#include <cstdio>

#include "zelk_debug.h"

inline namespace ZELK_CELL_NAMESPACE {

bool debug_begin(ip*) {
    std::fputs("zelk error: this zelk was built without the debugger (-d needs ncurses)\n", stderr);
    return false;
}

void debug_run(ip*, debug_ending (*)(const ip*)) {}  // never reached: debug_begin refuses

void debug_end(const ip*) {}

}  // namespace ZELK_CELL_NAMESPACE
