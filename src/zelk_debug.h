// The visual debugger of -d: a full-screen view of the playfield, the stacks and the program's
// output, drawn with ncurses on the terminal (/dev/tty), so that the program's own standard
// streams stay the program's. It watches every tick of the general loop: it steps, runs at a
// chosen speed, stops at breakpoints or at the cursor, and asks on its screen for the input that
// `&` and `~` read from a terminal. After a `t` under -X it follows every IP: it marks them all,
// shows the one selected, and steps, stops and steps back by ticks of every IP.
#pragma once

#include <string>

#include "cell.h"

inline namespace ZELK_CELL_NAMESPACE {

struct ip;

// Takes over the terminal for the run of `p`, whose source is loaded: the run then starts paused
// before its first instruction. False, with a message on standard error, when the debugger
// cannot run (no terminal, or zelk built without it).
bool debug_begin(ip* p);

// How a run ended, as start-up reports it: the exit status, and zelk's error that says why,
// with its line break (empty when the program ended itself).
struct debug_ending {
    int status;
    std::string error;
};

// Runs the IP as run_ip does, and again from an earlier tick after each step back; returns the
// IP the run ended with, as run_ip does. When the run ends (not by the debugger's q), the screen
// says how, from `how_it_ended`, and waits for a key, which may step back into the run.
ip* debug_run(ip* p, debug_ending (*how_it_ended)(const ip* p));

// After the run: gives the terminal and the standard streams back.
void debug_end(const ip* p);

}  // namespace ZELK_CELL_NAMESPACE
