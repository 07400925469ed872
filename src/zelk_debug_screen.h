// The debugger's screen: the playfield around the IP, the stack panel, the output panel, the
// status line and the line of keys, laid out for the terminal's size (80 x 24 and up; smaller
// terminals get a note instead). Drawn with ncurses on the screen the session opened.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "cell.h"

inline namespace ZELK_CELL_NAMESPACE {

struct ip;
struct bfspace;

using breakpoint_set = std::set<std::pair<cell, cell>>;

// What the screen shows besides the IP and its funge-space.
struct debug_view {
    bfspace* original;  // funge-space as loaded: a cell that differs from it is marked changed
    const breakpoint_set* breakpoints;
    cell cursor_x, cursor_y;
    bool follow_cursor;  // keep the cursor in sight rather than the IP
    long long ticks;     // instructions run so far
    const char* state;   // "paused", "running" or "ended"
    std::string speed;
    std::string message;  // what happened last, shown on the output panel's title line
    std::string bottom;   // the line of keys, or a prompt
    int prompt_column;    // where the terminal's cursor goes on the bottom line; -1: at the cursor
    bool output_shown;    // whether standard output is in the output panel
    std::string output;
};

// Where the view of the playfield starts: moved only when what it must keep in sight leaves it.
struct view_origin {
    cell x = 0, y = 0;
};

void screen_draw(ip* p, const debug_view& view, view_origin& origin);

// A position or a delta as the screen writes it: (x,y).
std::string position_text(cell x, cell y);

}  // namespace ZELK_CELL_NAMESPACE
