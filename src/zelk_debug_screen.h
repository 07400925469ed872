// The debugger's screen: the playfield around the IP, the stack panel, the line on the cell under
// the cursor, the output panel, the status line and the line of keys, laid out for the terminal's
// size (80 x 24 and up; smaller terminals get a note instead). Drawn with ncurses on the screen the
// session opened.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cell.h"

inline namespace ZELK_CELL_NAMESPACE {

struct ip;
struct bfspace;

using breakpoint_set = std::set<std::pair<cell, cell>>;

// What the screen shows besides the IP and its funge-space. The IP drawn is the one selected;
// with several, the others are marked on the playfield too.
struct debug_view {
    cell ip_x, ip_y;                               // where the selected IP's next instruction is
    std::vector<std::pair<cell, cell>> other_ips;  // where the others' next instructions are
    int ip_place;       // the selected IP's place in the order of a tick, from 1
    int ip_count;       // how many IPs the run has
    bfspace* original;  // funge-space as loaded: a cell that differs from it is marked changed
    const breakpoint_set* breakpoints;
    cell cursor_x, cursor_y;
    bool follow_cursor;  // keep the cursor in sight rather than the IP
    long long ticks;     // instructions run so far
    const char* state;   // "paused", "running" or "ended"
    std::string speed;
    std::string message;  // what happened last, on the output panel's title line (and the next)
    std::string bottom;   // the line of keys, or a prompt
    int prompt_column;    // where the terminal's cursor goes on the bottom line; -1: at the cursor
    bool stdout_to_terminal;  // else standard output is redirected, and mirrored in the panel
    std::string output;
    bool pops_empty;          // the instruction under the IP pops an empty stack
    bool stop_at_empty_pops;  // a run stops before such an instruction
};

// What the screen keeps from one draw to the next: where the view of the playfield starts, moved
// only when what it must keep in sight leaves it, and how many lines the output panel is
// scrolled back from the output's last line (the draw keeps it within the output).
struct view_origin {
    cell x = 0, y = 0;
    int output_back = 0;
};

void screen_draw(ip* p, const debug_view& view, view_origin& origin);

// The lines of the output panel: how far a page scrolls it.
int screen_output_rows();

// A screen of help over the rest: a title, then a line for each row, its keys and what they do.
struct help_row {
    const char* keys;
    const char* what;
};
void screen_draw_help(const std::vector<help_row>& rows);

// A position or a delta as the screen writes it: (x,y).
std::string position_text(cell x, cell y);

}  // namespace ZELK_CELL_NAMESPACE
