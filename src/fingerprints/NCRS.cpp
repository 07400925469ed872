// NCRS: a curses screen on the terminal of standard input and output, one for the process. `I`
// starts it and ends it; every other letter reflects while it is not started. Once started, the
// run's end gives the terminal back however the run ends (run_record::give_terminal_back), and a
// signal that ends zelk does too (terminal_signals.h). Every letter reflects when curses reports
// an error, and for a mode outside the values listed.
//   I ( m -> )    1 starts curses mode, 0 ends it; reflects for 1 while started and 0 while not
//   B ( -> )      beeps, or flashes the screen
//   C ( m -> )    clears: 0 the whole screen, 1 to the end of the line, 2 to the end of the screen
//   E ( m -> )    typed keys echoed (1) or not (0)
//   K ( m -> )    keypad mode: special keys read as their KEY_ codes (1) or as sequences (0)
//   N ( m -> )    input by the line (1) or by the key (0)
//   G ( -> c )    reads a key; reflects at the end of input
//   U ( c -> )    pushes c back for the next G; reflects when it cannot
//   M ( x y -> )  moves the cursor to column x, line y
//   P ( c -> )    puts the character c (0-255) at the cursor
//   S ( s -> )    puts the string s at the cursor
//   R ( -> )      shows what was put since the last R
// Keys are read by curses itself from the terminal, not through the input `&` and `~` read.
#include "NCRS.h"

#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "../f98fp.h"
#include "../flags.h"
#include "../run_record.h"
#include "../terminal_signals.h"
#include "../zelk_debug_curses.h"
#include "fpi.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

SCREEN* screen = nullptr;  // the curses screen, while started

bool started() { return screen != nullptr; }

void end_curses() {
    if (!started()) return;
    endwin();
    delscreen(screen);
    screen = nullptr;
    terminal_signals_release();
}

bool start_curses() {
    std::fflush(stdout);
    termios modes{};
    if (tcgetattr(STDOUT_FILENO, &modes) != 0) return false;
    screen = newterm(nullptr, stdout, stdin);
    if (!screen) return false;
    terminal_signals_add(tgetstr("me", nullptr));  // attributes off
    terminal_signals_add(tgetstr("ve", nullptr));  // the cursor as normal
    terminal_signals_add(tgetstr("ke", nullptr));  // the keypad's keys as normal
    terminal_signals_add(tgetstr("te", nullptr));  // the screen as before
    terminal_signals_catch(STDOUT_FILENO, modes);
    return true;
}

void reflect_unless(ip* p, bool done) {
    if (!done) ip_reverse(p);
}

// Pops a mode of 0 to `most`; -1, having reflected, for any other value or before `I`.
int pop_mode(ip* p, int most) {
    const cell mode = ip_pop(p);
    if (!started() || mode < 0 || mode > most) {
        ip_reverse(p);
        return -1;
    }
    return static_cast<int>(mode);
}

void initialize(ip* p) {
    const cell mode = ip_pop(p);
    if (mode == 1 && !started() && start_curses()) {
        p->run->give_terminal_back = end_curses;
        return;
    }
    if (mode == 0 && started()) {
        end_curses();
        p->run->give_terminal_back = nullptr;
        return;
    }
    ip_reverse(p);
}

void beep_or_flash(ip* p) { reflect_unless(p, started() && beep() != ERR); }

void clear_part(ip* p) {
    switch (pop_mode(p, 2)) {
        case 0: reflect_unless(p, wclear(stdscr) != ERR); return;
        case 1: reflect_unless(p, wclrtoeol(stdscr) != ERR); return;
        case 2: reflect_unless(p, wclrtobot(stdscr) != ERR); return;
    }
}

void echo_mode(ip* p) {
    const int mode = pop_mode(p, 1);
    if (mode >= 0) reflect_unless(p, (mode ? echo() : noecho()) != ERR);
}

void keypad_mode(ip* p) {
    const int mode = pop_mode(p, 1);
    if (mode >= 0) reflect_unless(p, keypad(stdscr, mode == 1) != ERR);
}

void input_mode(ip* p) {
    const int mode = pop_mode(p, 1);
    if (mode >= 0) reflect_unless(p, (mode ? nocbreak() : cbreak()) != ERR);
}

void get_key(ip* p) {
    const int key = started() ? wgetch(stdscr) : ERR;
    if (key == ERR) {
        ip_reverse(p);
        return;
    }
    ip_push(p, key);
}

void unget_key(ip* p) {
    const cell key = ip_pop(p);
    reflect_unless(
        p, started() && key >= 0 && key <= INT_MAX && ungetch(static_cast<int>(key)) != ERR);
}

void move_cursor(ip* p) {
    const fpi_vector to = fpi_pop_vector(p);
    reflect_unless(p, started() && to.x >= 0 && to.y >= 0 && to.x <= INT_MAX && to.y <= INT_MAX &&
                          wmove(stdscr, static_cast<int>(to.y), static_cast<int>(to.x)) != ERR);
}

void put_character(ip* p) {
    const cell c = ip_pop(p);
    reflect_unless(
        p, started() && c >= 0 && c <= 255 && waddch(stdscr, static_cast<chtype>(c)) != ERR);
}

void put_string(ip* p) {
    std::string text;
    ip_pop_string(p, text);
    reflect_unless(p, started() && waddnstr(stdscr, text.c_str(), -1) != ERR);
}

void show(ip* p) { reflect_unless(p, started() && wrefresh(stdscr) != ERR); }

constexpr fingerprint_letter NCRS_table[] = {
    {'B', beep_or_flash}, {'C', clear_part},  {'E', echo_mode},   {'G', get_key},
    {'I', initialize},    {'K', keypad_mode}, {'M', move_cursor}, {'N', input_mode},
    {'P', put_character}, {'R', show},        {'S', put_string},  {'U', unget_key},
    {0, nullptr},
};

}  // namespace

bool NCRS_available(const ip*) { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && !debug; }

void semantics_NCRS(ip* p, int flag) { semantics_table(p, flag, NCRS_table); }

}  // namespace ZELK_CELL_NAMESPACE
