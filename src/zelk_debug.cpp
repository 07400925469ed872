// The debugger's session: the terminal taken over and given back (also on SIGINT, SIGTERM and the
// like), the keys, the breakpoints, running at a speed, and the input typed on the screen. The
// drawing is in zelk_debug_screen.cpp, the capture of the program's output to the terminal in
// zelk_debug_capture.cpp.
#include "zelk_debug.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bf98spc.h"
#include "f98i.h"
#include "f98i_input.h"
#include "f98ip.h"
#include "flags.h"
#include "run_record.h"
#include "terminal_signals.h"
#include "zelk_debug_capture.h"
#include "zelk_debug_curses.h"
#include "zelk_debug_inspect.h"
#include "zelk_debug_rewind.h"
#include "zelk_debug_screen.h"
#include "zelk_loop.h"
#include "zelk_run.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

using clock_type = std::chrono::steady_clock;

// Instructions a second while running; 0 is full speed, the screen redrawn a few times a second.
constexpr int speeds[] = {2, 5, 10, 20, 50, 100, 1000, 10000, 0};
constexpr int speed_count = sizeof speeds / sizeof speeds[0];
constexpr int default_speed = 3;
constexpr auto full_speed_redraw = std::chrono::milliseconds(200);
constexpr auto running_redraw = std::chrono::milliseconds(33);
constexpr int watched_redraw_speed = 30;  // up to this speed every tick is drawn
constexpr int paused_poll_ms = 100;       // while paused, new output is drawn this often

const char* const paused_keys =
    "s step  u back  c run  g to cursor  arrows cursor  b break  ? all keys  q quit";
// With several IPs the key that selects one takes the place of the arrows, which ? still lists.
const char* const paused_keys_of_ips =
    "s step  u back  c run  g to cursor  n next IP  b break  ? all keys  q quit";
const char* const running_keys = "running: any key pauses  +/- speed  ? help  q quit";
const char* const end_keys = "ended: u back  ? help  any other key leaves";

// Every key, for the help screen of `?`.
const std::vector<help_row> help_rows = {
    {"s, space", "run a tick: the instruction under each IP, and stop before the next"},
    {"u", "step back: undo the tick run last (also from the end)"},
    {"c", "run until a breakpoint, the end, or a key"},
    {"g", "run to the cursor, as c, stopping also at the cursor"},
    {"+  -", "run faster, slower: 2/s to 10000/s, or full speed"},
    {"arrows", "move the cursor; the line under the playfield tells its cell"},
    {"b", "set or clear a breakpoint at the cursor; a run stops at any IP on it"},
    {"n  N", "show the next IP, the one before, in the order of a tick (after t)"},
    {"e", "stop runs before a pop from an empty stack, or no longer"},
    {"PgUp  PgDn", "scroll the output panel back, forward a page"},
    {"[  ]", "scroll the output panel back, forward a line"},
    {"End", "the output panel at its last line again"},
    {"?", "this help"},
    {"q", "end the run at once, with exit status 0"},
    {"running", "any key pauses; + - ? and q as above"},
    {"at the end", "u, n, N, ? and the scroll keys as above; any other key leaves"},
    {"input", "Enter ends the line, Backspace erases, Ctrl-D: end of input"},
};

enum class run_mode { paused, running, to_cursor };

struct session {
    SCREEN* screen = nullptr;
    std::FILE* tty = nullptr;
    int tty_fd = -1;
    termios shell_mode{};
    bfspace* original = nullptr;
    ip* starter = nullptr;  // the run's first IP, its starter's
    ip* p = nullptr;        // the IP whose instruction is about to run
    cell selected = 0;      // the id of the IP the screen shows; another while it has ended
    std::size_t due = 0;    // the IPs still to run an instruction in this tick
    // The instructions run before this tick, and before the one before it; -1: none.
    long long tick_start = -1, tick_before = -1;
    breakpoint_set breakpoints;
    cell cursor_x = 0, cursor_y = 0;
    bool follow_cursor = false;
    view_origin origin;
    run_mode mode = run_mode::paused;
    int speed = default_speed;
    long long ticks = 0;
    clock_type::time_point run_start, last_draw;
    long long run_ticks = 0;  // ticks since run_start
    std::uint64_t output_drawn = 0;
    std::string message;
    bool stop_at_empty_pops = false;  // e: a run stops before an instruction that pops one
    bool pops_empty = false;          // the instruction under the IP pops an empty stack
    bool quit = false;
    bool key_paused = false;   // a key paused a run: it stops where the next tick starts
    bool started = false;      // the first tick has been seen
    long long rewind_to = -1;  // a step back asked for: the tick to go back to
    long long replay_to = -1;  // replaying: the tick where the replay stops
    long long most_ticks = 0;  // the most instructions the run has had run, before a step back
    int saved_stdout = -1;     // while a replay writes nowhere: the streams as they were
    int saved_stderr = -1;
};

session debugger;

std::string speed_text() {
    const int per_second = speeds[debugger.speed];
    return per_second ? std::to_string(per_second) + "/s" : "full";
}

// The IPs of the run in the order of a tick: the run's list while it has split, else the one.
std::vector<ip*> ips_of_run() {
    const std::vector<ip*>& list = debugger.p->run->ips;
    return list.empty() ? std::vector<ip*>{debugger.p} : list;
}

// The IP the screen shows: the one selected, or while it has ended the one about to run.
ip* selected_ip() {
    for (ip* each : ips_of_run())
        if (each->id == debugger.selected) return each;
    return debugger.p;
}

// Where the IP's next instruction is: for the IP about to run, the cell it stands on; the others
// stand where their last instruction left them, and their next move is still to come.
std::pair<cell, cell> next_instruction_of(const ip* p) {
    if (p == debugger.p) return {p->x, p->y};
    std::pair<cell, cell> at;
    inspect_next_position(p, at.first, at.second);
    return at;
}

void show_ips(debug_view& view, const ip* selected) {
    const std::vector<ip*> ips = ips_of_run();
    view.ip_count = static_cast<int>(ips.size());
    view.ip_place = 1;
    for (std::size_t i = 0; i < ips.size(); ++i) {
        if (ips[i] == selected) {
            view.ip_place = static_cast<int>(i) + 1;
            std::tie(view.ip_x, view.ip_y) = next_instruction_of(ips[i]);
        } else {
            view.other_ips.push_back(next_instruction_of(ips[i]));
        }
    }
}

void draw(const char* state, const std::string& bottom, int prompt_column = -1) {
    session& s = debugger;
    ip* const selected = selected_ip();
    debug_view view = {};
    show_ips(view, selected);
    view.original = s.original;
    view.breakpoints = &s.breakpoints;
    view.cursor_x = s.cursor_x;
    view.cursor_y = s.cursor_y;
    view.follow_cursor = s.follow_cursor;
    view.ticks = s.ticks;
    view.state = state;
    view.speed = speed_text();
    view.message = s.message;
    view.bottom = bottom;
    view.prompt_column = prompt_column;
    view.stdout_to_terminal = capture_stdout_to_terminal();
    // The count of changes is read before the text: output that comes in between is then drawn
    // by the next look for changes, and never taken as drawn before it is.
    s.output_drawn = capture_changes();
    view.output = capture_text();
    view.pops_empty = s.pops_empty && selected == s.p;
    view.stop_at_empty_pops = s.stop_at_empty_pops;
    screen_draw(selected, view, s.origin);
    s.last_draw = clock_type::now();
}

// ---- the terminal ---------------------------------------------------------------------------

// What gives the terminal its normal screen back on an ending signal (terminal_signals.h).
void append_capability(const char* name) { terminal_signals_add(tgetstr(name, nullptr)); }

bool open_screen() {
    session& s = debugger;
    s.tty = std::fopen("/dev/tty", "r+e");
    if (!s.tty) {
        std::fputs("zelk error: the debugger needs a terminal, and /dev/tty can't be opened\n",
                   stderr);
        return false;
    }
    s.tty_fd = fileno(s.tty);
    tcgetattr(s.tty_fd, &s.shell_mode);
    s.screen = newterm(nullptr, s.tty, s.tty);
    if (s.screen && !tgetstr("cm", nullptr)) {  // a terminal that cannot move its cursor
        endwin();
        delscreen(s.screen);
        s.screen = nullptr;
    }
    if (!s.screen) {
        const char* name = std::getenv("TERM");
        std::fprintf(stderr, "zelk error: the debugger can't drive the terminal (TERM=%s)\n",
                     name ? name : "");
        std::fclose(s.tty);
        s.tty = nullptr;
        s.tty_fd = -1;
        return false;
    }
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    append_capability("me");  // attributes off
    append_capability("ve");  // the cursor as normal
    append_capability("te");  // the screen as before
    terminal_signals_catch(s.tty_fd, s.shell_mode);
    return true;
}

void close_screen() {
    session& s = debugger;
    endwin();
    terminal_signals_release();
    delscreen(s.screen);
    s.screen = nullptr;
}

// ---- keys -----------------------------------------------------------------------------------

void start_running(run_mode mode) {
    session& s = debugger;
    s.mode = mode;
    s.follow_cursor = false;
    s.message = mode == run_mode::to_cursor
                    ? "running to the cursor at " + position_text(s.cursor_x, s.cursor_y)
                    : "running";
    s.run_start = clock_type::now();
    s.run_ticks = 0;
}

void pause(std::string why) {
    debugger.mode = run_mode::paused;
    debugger.message = std::move(why);
}

// The run ends at once, every IP of it.
void quit() {
    debugger.quit = true;
    debugger.p->halted = 1;
    debugger.p->run->quit = true;
}

// +/-: the speed changes, and a run's pace counts from now. False for any other key.
bool change_speed(int key) {
    session& s = debugger;
    if (key != '+' && key != '-') return false;
    if (key == '+' && s.speed < speed_count - 1) ++s.speed;
    if (key == '-' && s.speed > 0) --s.speed;
    s.run_start = clock_type::now();
    s.run_ticks = 0;
    return true;
}

bool move_cursor(int key) {
    session& s = debugger;
    switch (key) {
        case KEY_LEFT: s.cursor_x = cell_sub(s.cursor_x, 1); break;
        case KEY_RIGHT: s.cursor_x = cell_add(s.cursor_x, 1); break;
        case KEY_UP: s.cursor_y = cell_sub(s.cursor_y, 1); break;
        case KEY_DOWN: s.cursor_y = cell_add(s.cursor_y, 1); break;
        default: return false;
    }
    s.follow_cursor = true;
    return true;
}

// Why the IP, as funge-space is now, never stops at the cell: it lies outside the bounds, which
// the IP never leaves, or it is a space, which the IP passes over outside string mode (in
// Befunge-93 a space is an instruction). Empty when it may stop there.
std::string never_stops_at(cell x, cell y) {
    ip* p = debugger.p;
    if (!bfspace_inbounds(p->space, x, y))
        return "outside funge-space's bounds, where the IP never goes while they do not grow";
    if (!b93 && space_cell(p->space, x, y) == ' ')
        return "a space, where the IP stops only in string mode";
    return "";
}

void toggle_breakpoint() {
    session& s = debugger;
    const std::pair<cell, cell> at = {s.cursor_x, s.cursor_y};
    const bool had = s.breakpoints.erase(at) > 0;
    if (!had) s.breakpoints.insert(at);
    s.message = std::string(had ? "breakpoint cleared at " : "breakpoint set at ") +
                position_text(at.first, at.second) + ", " + std::to_string(s.breakpoints.size()) +
                (s.breakpoints.size() == 1 ? " breakpoint" : " breakpoints");
    const std::string warning = had ? "" : never_stops_at(at.first, at.second);
    if (!warning.empty()) s.message += "; warning: " + warning;
}

void toggle_stop_at_empty_pops() {
    session& s = debugger;
    s.stop_at_empty_pops = !s.stop_at_empty_pops;
    s.message = s.stop_at_empty_pops ? "runs stop before an instruction that pops an empty stack"
                                     : "runs no longer stop at empty pops";
}

// PgUp, PgDn, [, ] and End scroll the output panel; false for any other key.
bool scroll_output(int key) {
    int& back = debugger.origin.output_back;
    const int page = std::max(1, screen_output_rows() - 1);
    switch (key) {
        case KEY_PPAGE: back += page; break;
        case KEY_NPAGE: back = std::max(0, back - page); break;
        case '[': ++back; break;
        case ']': back = std::max(0, back - 1); break;
        case KEY_END: back = 0; break;
        default: return false;
    }
    return true;
}

// n and N: the screen shows the next IP in the order of a tick, or the one before it. False for
// any other key.
bool select_ip(int key) {
    session& s = debugger;
    if (key != 'n' && key != 'N') return false;
    const std::vector<ip*> ips = ips_of_run();
    const auto count = static_cast<long long>(ips.size());
    const auto here = std::find(ips.begin(), ips.end(), selected_ip()) - ips.begin();
    const long long place = (here + (key == 'n' ? 1 : count - 1)) % count;
    const ip* chosen = ips[static_cast<std::size_t>(place)];
    s.selected = chosen->id;
    s.follow_cursor = false;
    s.message = count == 1 ? "the run has one IP"
                           : "IP " + std::to_string(chosen->id) + " selected, " +
                                 std::to_string(place + 1) + " of " + std::to_string(count) +
                                 " in the order of a tick";
    return true;
}

// The help screen, until a key (which does nothing else).
void show_help() {
    for (;;) {
        screen_draw_help(help_rows);
        wtimeout(stdscr, -1);
        const int key = wgetch(stdscr);
        if (key != KEY_RESIZE && key != ERR) return;
    }
}

// u: the run ends here for now (every IP of it), and debug_run takes it back to the start of
// the tick before, or of this tick when some of its IPs have run their instruction in it.
bool ask_for_step_back() {
    session& s = debugger;
    std::string why;
    const long long back_to = s.ticks > s.tick_start ? s.tick_start : s.tick_before;
    if (!rewind_possible(back_to, why)) {
        s.message = why;
        return false;
    }
    s.rewind_to = back_to;
    s.p->halted = 1;
    s.p->run->quit = true;
    return true;
}

// A key while paused; true when the run goes on (a step, a run, a step back, or the end).
bool take_paused_key(int key) {
    session& s = debugger;
    switch (key) {
        case 's':
        case ' ':
            s.message.clear();
            s.follow_cursor = false;
            return true;
        case 'c': start_running(run_mode::running); return true;
        case 'g': start_running(run_mode::to_cursor); return true;
        case 'q': quit(); return true;
        case 'u': return ask_for_step_back();
        case 'b': toggle_breakpoint(); return false;
        case 'e': toggle_stop_at_empty_pops(); return false;
        case '?': show_help(); return false;
        default:
            change_speed(key) || move_cursor(key) || scroll_output(key) || select_ip(key);
            return false;
    }
}

// The next key, waited for; meanwhile new output is drawn as it comes.
int next_key(const char* state, const char* keys) {
    for (;;) {
        wtimeout(stdscr, paused_poll_ms);
        const int key = wgetch(stdscr);
        if (key != ERR) return key;
        if (capture_changes() != debugger.output_drawn) draw(state, keys);
    }
}

void wait_while_paused() {
    const char* const keys = debugger.p->run->ips.empty() ? paused_keys : paused_keys_of_ips;
    draw("paused", keys);
    for (;;) {
        if (take_paused_key(next_key("paused", keys))) return;
        draw("paused", keys);
    }
}

// A key while running: +/- change the speed, q ends the run, a resize is redrawn, and any other
// key pauses.
void take_running_key(int key) {
    if (key == ERR || key == KEY_RESIZE || change_speed(key)) return;
    if (key == 'q') {
        quit();
        return;
    }
    pause("");
    debugger.key_paused = true;
    if (key == '?') show_help();
}

// Keeps a run at its speed: draws when it is time, and waits for the tick's moment, taking keys
// meanwhile. At full speed the clock and the keys are looked at every 1024 ticks.
void pace_run() {
    session& s = debugger;
    ++s.run_ticks;
    const int per_second = speeds[s.speed];
    if (per_second == 0) {
        if ((s.run_ticks & 1023) != 0) return;
        if (clock_type::now() - s.last_draw >= full_speed_redraw) draw("running", running_keys);
        wtimeout(stdscr, 0);
        take_running_key(wgetch(stdscr));
        return;
    }
    const auto now = clock_type::now();
    if (per_second <= watched_redraw_speed || now - s.last_draw >= running_redraw)
        draw("running", running_keys);
    while (s.mode != run_mode::paused && !s.quit && speeds[s.speed] != 0) {
        const auto due =
            s.run_start +
            std::chrono::duration_cast<clock_type::duration>(
                std::chrono::duration<double>(static_cast<double>(s.run_ticks) / speeds[s.speed]));
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - clock_type::now());
        wtimeout(stdscr, wait.count() > 0 ? static_cast<int>(wait.count()) : 0);
        const int key = wgetch(stdscr);
        if (key == ERR) return;
        take_running_key(key);
        if (key == KEY_RESIZE) draw("running", running_keys);
    }
}

// ---- step back ------------------------------------------------------------------------------

// An instruction run again after a step back, in the replay or in steps and runs after it, wrote
// its output the first time: now its output goes nowhere.
void write_nowhere(bool on) {
    session& s = debugger;
    if (on == (s.saved_stdout >= 0)) return;
    std::fflush(stdout);
    std::fflush(stderr);
    if (!on) {
        dup2(s.saved_stdout, STDOUT_FILENO);
        dup2(s.saved_stderr, STDERR_FILENO);
        close(s.saved_stdout);
        close(s.saved_stderr);
        s.saved_stdout = s.saved_stderr = -1;
        return;
    }
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0) return;
    s.saved_stdout = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    s.saved_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    dup2(nowhere, STDOUT_FILENO);
    dup2(nowhere, STDERR_FILENO);
    close(nowhere);
}

void count_tick() {
    session& s = debugger;
    ++s.ticks;
    s.most_ticks = std::max(s.most_ticks, s.ticks);
}

// Takes the run back to the snapshot before the tick asked for; returns the IP that runs first
// from there, null when there was no memory to make an IP again.
ip* start_replay() {
    session& s = debugger;
    run_record* run = s.starter->run;
    // The run goes on from the snapshot as it was then: clear of the memory limit that may have
    // ended it, and the ticks its limit counts.
    run->memory.reached = false;
    const rewind_point point = rewind_restore(s.starter, s.rewind_to);
    s.ticks = point.tick;
    run->ticks = s.ticks;
    s.p = point.first ? point.first : s.starter;
    s.due = 0;
    s.tick_start = point.tick_before;
    s.replay_to = s.rewind_to;
    s.rewind_to = -1;
    return point.first;
}

void end_replay() {
    session& s = debugger;
    s.replay_to = -1;
    s.follow_cursor = false;
    pause("stepped back to tick " + std::to_string(s.ticks));
}

// Whether the instruction about to run is the first of a tick, in which every IP runs one: the
// IPs of the run when the tick starts, each once (the IPs a `t` splits off run from the next).
bool starts_tick() {
    session& s = debugger;
    const bool starts = s.due == 0;
    if (starts) {
        s.tick_before = s.tick_start;
        s.tick_start = s.ticks;
        s.due = std::max<std::size_t>(1, s.p->run->ips.size());  // the list, or the one IP
    }
    --s.due;
    return starts;
}

// With several IPs, which one it is, as " (IP 3)"; nothing with one.
std::string ip_named(const ip* p) {
    if (p->run->ips.empty()) return "";
    return " (IP " + std::to_string(p->id) + ")";
}

// Why a run stops before the IP's instruction: a breakpoint, an empty pop while runs stop at
// them, or the cursor it runs to. Empty when it goes on.
std::string why_a_run_stops(const ip* p) {
    const session& s = debugger;
    const std::string at = position_text(p->x, p->y) + ip_named(p);
    if (s.breakpoints.count({p->x, p->y})) return "stopped at the breakpoint at " + at;
    if (s.stop_at_empty_pops && s.pops_empty)
        return std::string("stopped: the '") + cell_char(p->instr) + "' at " + at +
               " pops an empty stack";
    if (s.mode == run_mode::to_cursor && p->x == s.cursor_x && p->y == s.cursor_y)
        return "reached the cursor at " + at;
    return "";
}

// The debugger's look at each instruction: a run stops at a breakpoint or at the cursor it runs
// to, whichever IP reaches it, and that IP is selected; else it keeps its pace. Paused, the run
// stops where a tick starts, and keys are taken until one lets the tick run.
void watch_tick(ip* p) {
    session& s = debugger;
    s.p = p;
    if (!s.started) {  // the cursor starts on the first instruction
        s.started = true;
        s.cursor_x = p->x;
        s.cursor_y = p->y;
    }
    const bool tick_starts = starts_tick();
    rewind_tick(p, s.ticks, s.tick_start, s.tick_before);
    write_nowhere(s.ticks < s.most_ticks);
    bool stop = false;
    if (s.replay_to >= 0) {
        if (s.ticks < s.replay_to) {
            count_tick();
            return;
        }
        end_replay();
        stop = true;
    }
    s.pops_empty = inspect_pops_empty(p);
    if (s.mode != run_mode::paused) {
        if (const std::string why = why_a_run_stops(p); !why.empty()) {
            pause(why);
            s.selected = p->id;
            stop = true;
        } else {
            pace_run();
        }
    }
    if (s.mode == run_mode::paused && tick_starts) stop = true;
    if (stop && s.key_paused) s.message = "paused at tick " + std::to_string(s.ticks);
    if (stop) s.key_paused = false;
    if (stop && !s.quit) wait_while_paused();
    if (s.rewind_to < 0) count_tick();
}

// ---- input ----------------------------------------------------------------------------------

bool is_erase_key(int key) { return key == KEY_BACKSPACE || key == 127 || key == 8; }

// Standard input at the terminal: the line that `&` or `~` reads is typed on the bottom line.
// Enter ends it (the line break is part of it); Ctrl-D on an empty line is the end of input.
std::size_t read_typed_line(unsigned char* bytes, std::size_t room) {
    session& s = debugger;
    s.selected = s.p->id;  // the screen shows the IP that reads
    const std::string prompt = std::string("input for '") + cell_char(s.p->instr) +
                               "' (Enter ends the line, Ctrl-D the input): ";
    std::string typed;
    for (;;) {
        const std::string shown = prompt + typed;
        draw("input", shown, static_cast<int>(shown.size()));
        wtimeout(stdscr, -1);
        const int key = wgetch(stdscr);
        if (key == '\n' || key == '\r' || key == KEY_ENTER) break;
        if (key == 4 && typed.empty()) return 0;
        if (is_erase_key(key) && !typed.empty()) typed.pop_back();
        if (key >= 32 && key <= 126 && typed.size() + 1 < room)
            typed.push_back(static_cast<char>(key));
    }
    typed.push_back('\n');
    std::memcpy(bytes, typed.data(), typed.size());
    return typed.size();
}

std::size_t read_standard_input(unsigned char* bytes, std::size_t room) {
    ssize_t got;
    do got = read(STDIN_FILENO, bytes, room);
    while (got < 0 && errno == EINTR);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// Every read of the run's input is recorded, for a replay after a step back.
std::size_t take_input(unsigned char* bytes, std::size_t room) {
    return rewind_input(bytes, room, isatty(STDIN_FILENO) ? read_typed_line : read_standard_input);
}

// ---- the start and the end ------------------------------------------------------------------

// The last of zelk's error messages in the output, or nothing. (The prefix is put together from
// two parts so that the manual page's check does not take it for a message of its own.)
std::string last_error_line(const std::string& output) {
    const std::size_t at = output.rfind(std::string("zelk") + " error: ");
    if (at == std::string::npos) return "";
    const std::size_t end = output.find('\n', at);
    return output.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string how_it_ended(const debug_ending& ending) {
    std::string text = "the program ended with exit status " + std::to_string(ending.status);
    std::string error = ending.error.substr(0, ending.error.find('\n'));
    if (error.empty()) error = last_error_line(capture_text());
    if (!error.empty()) text += ": " + error;
    return text;
}

// The end of the run: the screen says how it ended and waits for a key. u steps back into the
// run (true), any other key but those that look around ends the debugger's session.
bool show_the_end(const debug_ending& ending) {
    session& s = debugger;
    const std::string how = how_it_ended(ending);
    s.message = how;
    s.pops_empty = false;
    draw("ended", end_keys);
    for (;;) {
        const int key = next_key("ended", end_keys);
        if (key == KEY_RESIZE || scroll_output(key) || select_ip(key)) {
            draw("ended", end_keys);
            continue;
        }
        if (key == '?') {
            show_help();
            draw("ended", end_keys);
            continue;
        }
        if (key != 'u') return false;
        if (ask_for_step_back()) return true;
        s.message = how + "; " + s.message;
        draw("ended", end_keys);
    }
}

// What the program wrote to the terminal while the screen was the debugger's, written there
// again once the terminal is back, as if the run had been an ordinary one.
void replay_output() {
    const std::string output = capture_text();
    if (!output.empty()) fi_write_all(debugger.tty_fd, output.data(), output.size());
}

}  // namespace

bool debug_begin(ip* p) {
    session& s = debugger;
    trace = 0;  // the screen is the debugger's: the tracer would write over it
    s.p = p;
    s.original = space_copy(p->space);  // the screen marks the cells that differ from it
    if (!s.original) {
        std::fputs("zelk error: can't allocate befunge-space\n", stderr);
        return false;
    }
    if (!open_screen()) {
        bfspace_free(s.original);
        return false;
    }
    if (!capture_start()) {
        close_screen();
        std::fputs("zelk error: the debugger can't capture the output to the terminal\n", stderr);
        bfspace_free(s.original);
        return false;
    }
    p->run->input.source = take_input;
    p->run->debug_tick = watch_tick;
    return true;
}

void debug_end(const ip* p) {
    session& s = debugger;
    p->run->debug_tick = nullptr;
    p->run->input.source = nullptr;
    write_nowhere(false);
    capture_stop();
    close_screen();
    replay_output();
    std::fclose(s.tty);
    s.tty = nullptr;
    s.tty_fd = -1;
    bfspace_free(s.original);
    s.original = nullptr;
    rewind_free();
}

ip* debug_run(ip* p, debug_ending (*how_it_ended)(const ip* p)) {
    debugger.starter = p;
    ip* last = run_ip(p);
    for (;;) {
        if (debugger.quit) break;
        if (debugger.rewind_to < 0 && !show_the_end(how_it_ended(last))) break;
        ip* const first = start_replay();
        if (!first) {  // no memory to make an IP again: the run ends with its first IP
            last = p;
            last->halted = 1;
            break;
        }
        last = p->run->ips.empty() ? run_ip(first) : run_ips_on(p->run);
    }
    write_nowhere(false);
    return last;
}

}  // namespace ZELK_CELL_NAMESPACE
