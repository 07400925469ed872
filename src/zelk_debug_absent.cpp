// The debugger of a zelk built without ncurses: -d says so and the run does not start.
#include <cstdio>

#include "zelk_debug.h"

inline namespace ZELK_CELL_NAMESPACE {

bool debug_begin(ip*) {
    std::fputs("zelk error: this zelk was built without the debugger (-d needs ncurses)\n", stderr);
    return false;
}

// Never reached: debug_begin refuses.
ip* debug_run(ip* p, debug_ending (*)(const ip*)) { return p; }

void debug_end(const ip*) {}

}  // namespace ZELK_CELL_NAMESPACE
