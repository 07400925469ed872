// TERM: the terminal on standard output, driven by the control sequences its terminfo entry
// gives. The sequences go out through the writer of `.` and `,`, so they reach the terminal in
// order with the program's other output. Counts and positions are cut to the terminal's size.
//   C ( -> )      clears the screen, the cursor going home
//   D ( n -> )    moves the cursor down n lines (up for a negative n)
//   G ( x y -> )  puts the cursor at column x, line y, home being (0,0); reflects for a negative
//                 x or y
//   H ( -> )      the cursor home
//   L ( -> )      clears to the end of the line
//   S ( -> )      clears to the end of the screen
//   U ( n -> )    moves the cursor up n lines (down for a negative n)
// A letter whose sequence the terminal lacks reflects.
#include "TERM.h"

#include <unistd.h>

#include <string>

#include <term.h>
#include "../f98fp.h"
#include "../f98i.h"
#include "../flags.h"
#include "../zelk_debug_curses.h"
#include "fpi.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

constexpr int unknown_size = 1000;  // for a terminal whose entry gives no size

// The sequence of the terminfo capability `name`, or null when the terminal has none.
const char* capability(const char* name) {
    char* text = tigetstr(name);
    return text == reinterpret_cast<char*>(-1) ? nullptr : text;
}

// The description of the terminal on standard output, read once; null when standard output is
// no terminal, or one that terminfo does not describe or that cannot place its cursor.
TERMINAL* terminal() {
    static TERMINAL* const described = [] {
        int error = 0;
        if (!isatty(STDOUT_FILENO)) return static_cast<TERMINAL*>(nullptr);
        TERMINAL* const before = cur_term;
        TERMINAL* found = nullptr;
        if (setupterm(nullptr, STDOUT_FILENO, &error) == OK) found = cur_term;
        if (found && capability("cup") == nullptr) found = nullptr;
        set_curterm(before);
        return found;
    }();
    return described;
}

// Makes TERM's description the one terminfo reads while it lives, and puts back the one before
// (a curses screen of NCRS has its own).
struct terminal_in_use {
    TERMINAL* before = set_curterm(terminal());
    terminal_in_use() = default;
    terminal_in_use(const terminal_in_use&) = delete;
    terminal_in_use& operator=(const terminal_in_use&) = delete;
    ~terminal_in_use() { set_curterm(before); }
};

int terminal_size(const char* name) {
    const int size = tigetnum(name);
    return size > 0 ? size : unknown_size;
}

std::string sequence;  // what tputs gives out, collected for the writer
int collect(int c) {
    sequence.push_back(static_cast<char>(c));
    return c;
}

// Writes `text` (with its padding worked out) through the program's output; reflects when there
// is no such sequence.
void send(ip* p, const char* text) {
    if (text == nullptr) {
        ip_reverse(p);
        return;
    }
    sequence.clear();
    tputs(text, 1, collect);
    fi_write_text(p, sequence.data(), sequence.size());
}

int clamped(cell v, int most) { return v < 0 ? 0 : v > most ? most : static_cast<int>(v); }

void clear_all(ip* p) {
    const terminal_in_use in_use;
    send(p, capability("clear"));
}

// Moves the cursor `n` lines down, up for a negative n.
void move_lines(ip* p, cell n) {
    if (n == 0) return;
    const int most = terminal_size("lines");
    const bool down = n > 0;
    const int count = down ? clamped(n, most) : clamped(n == cell_min ? cell_max : -n, most);
    if (const char* several = capability(down ? "cud" : "cuu")) {
        send(p, tiparm(several, count));
        return;
    }
    const char* one = capability(down ? "cud1" : "cuu1");
    if (one == nullptr) {
        ip_reverse(p);
        return;
    }
    std::string text;
    for (int i = 0; i < count; ++i) text += one;
    send(p, text.c_str());
}

void move_down(ip* p) {
    const terminal_in_use in_use;
    move_lines(p, ip_pop(p));
}

void move_up(ip* p) {
    const terminal_in_use in_use;
    const cell n = ip_pop(p);
    move_lines(p, n == cell_min ? cell_max : -n);
}

void go_to(ip* p) {
    const terminal_in_use in_use;
    const fpi_vector to = fpi_pop_vector(p);
    const char* address = capability("cup");
    if (to.x < 0 || to.y < 0 || address == nullptr) {
        ip_reverse(p);
        return;
    }
    send(p, tiparm(address, clamped(to.y, terminal_size("lines") - 1),
                   clamped(to.x, terminal_size("cols") - 1)));
}

void go_home(ip* p) {
    const terminal_in_use in_use;
    if (const char* home = capability("home")) {
        send(p, home);
        return;
    }
    const char* address = capability("cup");
    send(p, address ? tiparm(address, 0, 0) : nullptr);
}

void clear_line_end(ip* p) {
    const terminal_in_use in_use;
    send(p, capability("el"));
}

void clear_screen_end(ip* p) {
    const terminal_in_use in_use;
    send(p, capability("ed"));
}

constexpr fingerprint_letter TERM_table[] = {
    {'C', clear_all},      {'D', move_down},        {'G', go_to},   {'H', go_home},
    {'L', clear_line_end}, {'S', clear_screen_end}, {'U', move_up}, {0, nullptr},
};

}  // namespace

bool TERM_available(const ip*) { return terminal() != nullptr && !debug; }

void semantics_TERM(ip* p, int flag) { semantics_table(p, flag, TERM_table); }

}  // namespace ZELK_CELL_NAMESPACE
