// The debugger's screen. Rows from the top: the playfield (a title line, then cells) with the
// stack panel at its right, the line on the cell under the cursor, the output panel (a title
// line carrying the last message, wrapped onto a line or two more when it is long, then the last
// lines of output, or earlier ones when scrolled back), the status line and the line of keys.
#include "zelk_debug_screen.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bf98spc.h"
#include "f98ip.h"
#include "zelk_debug_curses.h"
#include "zelk_debug_inspect.h"
#include "zelk_debug_rewind.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

constexpr int min_rows = 12, min_columns = 40;
constexpr int stack_columns = 24;

enum colour_pair : short { pair_ip = 1, pair_changed, pair_breakpoint, pair_title, pair_other_ip };

struct layout {
    int field_rows, field_columns;  // cells shown, below the playfield's title line
    int stack_left;                 // first column of the stack panel
    int inspect_row;                // the line on the cell under the cursor
    int output_title, output_rows;  // the output panel's title row and its lines below it
    int status_row, keys_row;
};

constexpr int most_message_rows = 3;  // the output panel's title and the message wrapped below it

layout layout_for(int rows, int columns) {
    layout l;
    l.keys_row = rows - 1;
    l.status_row = rows - 2;
    l.output_rows = std::clamp((rows - 2) / 5, 2, 10);
    l.output_title = l.status_row - 1 - l.output_rows;
    l.inspect_row = l.output_title - 1;
    l.field_rows = l.inspect_row - 1;
    l.stack_left = columns - stack_columns;
    l.field_columns = l.stack_left - 1;
    return l;
}

void set_up_colours() {
    static bool done = false;
    if (done || !has_colors()) return;
    done = true;
    start_color();
    use_default_colors();
    init_pair(pair_ip, COLOR_BLACK, COLOR_GREEN);
    init_pair(pair_changed, COLOR_YELLOW, -1);
    init_pair(pair_breakpoint, COLOR_WHITE, COLOR_RED);
    init_pair(pair_title, COLOR_CYAN, -1);
    init_pair(pair_other_ip, COLOR_BLACK, COLOR_CYAN);
}

chtype colour(colour_pair pair, chtype without_colours) {
    return has_colors() ? COLOR_PAIR(pair) : without_colours;
}

// Writes `text` at (row, column), cut at the screen's right edge.
void put(int row, int column, const std::string& text, chtype attributes = A_NORMAL) {
    const int room = COLS - column;
    if (room <= 0 || row < 0 || row >= LINES) return;
    attrset(attributes);
    mvaddnstr(row, column, text.c_str(), std::min<int>(room, static_cast<int>(text.size())));
    attrset(A_NORMAL);
}

char direction_glyph(cell dx, cell dy) {
    if (dy == 0 && dx == 1) return '>';
    if (dy == 0 && dx == -1) return '<';
    if (dx == 0 && dy == -1) return '^';
    if (dx == 0 && dy == 1) return 'v';
    return '*';
}

// Moves `origin` along one axis so that `target` lies among the `span` cells from it, centring
// it when it is outside them. Differences wrap with the cells, so a view may cross the ends of
// the cell range.
void keep_in_sight(cell& origin, cell target, int span) {
    const cell offset = cell_sub(target, origin);
    if (offset >= 0 && offset < span) return;
    origin = cell_sub(target, span / 2);
}

bool other_ip_at(const debug_view& view, cell x, cell y) {
    return std::find(view.other_ips.begin(), view.other_ips.end(), std::make_pair(x, y)) !=
           view.other_ips.end();
}

chtype cell_attributes(const debug_view& view, cell x, cell y, cell value) {
    if (x == view.ip_x && y == view.ip_y) return colour(pair_ip, A_REVERSE) | A_BOLD;
    if (other_ip_at(view, x, y)) return colour(pair_other_ip, A_REVERSE | A_UNDERLINE);
    if (view.breakpoints->count({x, y})) return colour(pair_breakpoint, A_STANDOUT);
    if (value != space_cell(view.original, x, y)) return colour(pair_changed, A_UNDERLINE) | A_BOLD;
    return A_NORMAL;
}

void draw_playfield(ip* p, const debug_view& view, const layout& l, view_origin& origin) {
    if (view.follow_cursor) {
        keep_in_sight(origin.x, view.cursor_x, l.field_columns);
        keep_in_sight(origin.y, view.cursor_y, l.field_rows);
    } else {
        keep_in_sight(origin.x, view.ip_x, l.field_columns);
        keep_in_sight(origin.y, view.ip_y, l.field_rows);
    }
    std::string title = " playfield from " + position_text(origin.x, origin.y) + "   IP " +
                        direction_glyph(p->dx, p->dy) + " at " +
                        position_text(view.ip_x, view.ip_y) + "   cursor " +
                        position_text(view.cursor_x, view.cursor_y);
    title.resize(static_cast<std::size_t>(l.field_columns), ' ');
    put(0, 0, title, colour(pair_title, A_BOLD) | A_BOLD);
    for (int row = 0; row < l.field_rows; ++row) {
        const cell y = cell_add(origin.y, row);
        move(row + 1, 0);
        for (int column = 0; column < l.field_columns; ++column) {
            const cell x = cell_add(origin.x, column);
            const cell value = space_cell(p->space, x, y);
            addch(static_cast<unsigned char>(cell_char(value)) |
                  cell_attributes(view, x, y, value));
        }
    }
    for (int row = 0; row <= l.field_rows; ++row) mvaddch(row, l.field_columns, '|');
}

std::string stack_cell_line(cell value) {
    char text[64];
    if (cell_printable(value))
        std::snprintf(text, sizeof text, "%13lld '%c'", static_cast<long long>(value),
                      static_cast<char>(value));
    else
        std::snprintf(text, sizeof text, "%13lld", static_cast<long long>(value));
    return text;
}

// The TOSS's depth and top cells, the top first; below them a line for each stack under it, as
// many as there is room for.
void draw_stacks(ip* p, const layout& l) {
    const int depth = ip_stack_measure(p), stacks = ip_stacks_measure(p);
    const int below_rows = std::min(stacks - 1, 3) + (stacks > 1 ? 1 : 0);
    const int cell_rows = std::max(1, l.field_rows - below_rows);
    put(0, l.stack_left, " TOSS: " + std::to_string(depth) + (depth == 1 ? " cell" : " cells"),
        colour(pair_title, A_BOLD) | A_BOLD);
    int row = 1;
    const bool cut = depth > cell_rows;
    const int shown = cut ? cell_rows - 1 : depth;
    for (int i = 0; i < shown; ++i) put(row++, l.stack_left, stack_cell_line(ip_stack_peek(p, i)));
    if (cut) put(row++, l.stack_left, "  ... " + std::to_string(depth - shown) + " more");
    if (stacks <= 1) return;
    row = 1 + cell_rows;
    put(row++, l.stack_left, " stacks: " + std::to_string(stacks), A_BOLD);
    for (int k = 1; k < stacks && row <= l.field_rows; ++k) {
        const int size = ip_stack_measure_offset(p, k);
        std::string line = (k == 1 ? "  SOSS: " : "  #" + std::to_string(k + 1) + ": ") +
                           std::to_string(size) + (size == 1 ? " cell" : " cells");
        if (k == 3 && stacks > 4) line = "  ... " + std::to_string(stacks - 3) + " more";
        put(row++, l.stack_left, line);
        if (k == 3) break;
    }
}

// The lines of the output, each cut into pieces of the screen's width, control characters
// other than line breaks shown as spaces.
std::vector<std::string> output_lines(const std::string& output, int width) {
    std::vector<std::string> lines(1);
    for (const char c : output) {
        if (c == '\n') {
            lines.emplace_back();
            continue;
        }
        if (static_cast<int>(lines.back().size()) >= width) lines.emplace_back();
        const unsigned char u = static_cast<unsigned char>(c);
        lines.back().push_back(u >= 32 && u < 127 ? c : u >= 128 ? '?' : ' ');
    }
    return lines;
}

// `text` cut into lines of at most `width`, at spaces where it can be, and no more than `most`.
std::vector<std::string> wrapped(const std::string& text, int width, int most) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    const auto room = static_cast<std::size_t>(width);
    while (at < text.size() && static_cast<int>(lines.size()) < most) {
        std::size_t length = std::min(room, text.size() - at);
        if (at + length < text.size()) {
            const std::size_t space = text.rfind(' ', at + length);
            if (space != std::string::npos && space > at) length = space - at;
        }
        lines.push_back(text.substr(at, length));
        at += length;
        while (at < text.size() && text[at] == ' ') ++at;
    }
    return lines;
}

void draw_output(const debug_view& view, const layout& l, view_origin& origin) {
    const std::vector<std::string> lines = output_lines(view.output, COLS);
    std::string title =
        view.stdout_to_terminal ? " output" : " output (stdout is redirected; shown here too)";
    if (origin.output_back > 0) title += ", scrolled back";
    if (!view.message.empty()) title += "   " + view.message;
    // Each line after the first starts with a space, as the first does.
    std::vector<std::string> titles =
        wrapped(title, COLS - 1, std::min(most_message_rows, l.output_rows));
    for (std::size_t i = 0; i < titles.size(); ++i) {
        if (i > 0) titles[i].insert(0, 1, ' ');
        titles[i].resize(static_cast<std::size_t>(COLS), ' ');
        put(l.output_title + static_cast<int>(i), 0, titles[i],
            colour(pair_title, A_REVERSE) | A_REVERSE);
    }
    const int rows = l.output_rows + 1 - static_cast<int>(titles.size());
    const int count = static_cast<int>(lines.size());
    origin.output_back = std::clamp(origin.output_back, 0, std::max(0, count - rows));
    const int first = std::max(0, count - rows - origin.output_back);
    int row = l.output_title + static_cast<int>(titles.size());
    for (int i = first; i < count && i < first + rows; ++i, ++row)
        put(row, 0, lines[static_cast<std::size_t>(i)]);
}

// Under the playfield: what the cell under the cursor holds; at the right, whether a run stops
// at empty pops.
void draw_inspect(ip* p, const debug_view& view, const layout& l) {
    const cell value = space_cell(p->space, view.cursor_x, view.cursor_y);
    put(l.inspect_row, 0,
        " cursor " + position_text(view.cursor_x, view.cursor_y) + ": " + inspect_cell(p, value));
    if (!view.stop_at_empty_pops) return;
    const std::string flag = " stops at empty pops ";
    put(l.inspect_row, std::max(0, COLS - static_cast<int>(flag.size())), flag, A_BOLD);
}

// The selected IP on the status line: where it is, and with several IPs its id and its place
// among them, as "3 (1 of 2) (4,0)".
std::string ip_text(const ip* p, const debug_view& view) {
    const std::string at = position_text(view.ip_x, view.ip_y);
    if (view.ip_count <= 1) return at;
    return std::to_string(p->id) + " (" + std::to_string(view.ip_place) + " of " +
           std::to_string(view.ip_count) + ") " + at;
}

void draw_status(ip* p, const debug_view& view, const layout& l) {
    const std::string head = std::string(view.state) + " " + view.speed + "  ticks " +
                             std::to_string(view.ticks) + "  IP " + ip_text(p, view);
    const std::string tail = "  delta " + position_text(p->dx, p->dy) + "  offset " +
                             position_text(p->offx, p->offy) +
                             (p->stringmode ? "  string mode" : "");
    int column = static_cast<int>(head.size());
    put(l.status_row, 0, head, A_BOLD);
    if (view.pops_empty) {
        const std::string mark = "pops empty";
        put(l.status_row, column + 2, mark, A_BOLD | A_REVERSE);
        column += 2 + static_cast<int>(mark.size());
    }
    put(l.status_row, column, tail, A_BOLD);
    put(l.keys_row, 0, view.bottom);
}

// The terminal's cursor: on the prompt while one asks, else on the cursor's cell when in sight.
void place_cursor(const debug_view& view, const layout& l, const view_origin& origin) {
    if (view.prompt_column >= 0) {
        move(l.keys_row, std::min(view.prompt_column, COLS - 1));
        return;
    }
    const cell column = cell_sub(view.cursor_x, origin.x), row = cell_sub(view.cursor_y, origin.y);
    if (column >= 0 && column < l.field_columns && row >= 0 && row < l.field_rows)
        move(static_cast<int>(row) + 1, static_cast<int>(column));
    else
        move(l.status_row, COLS - 1);
}

}  // namespace

std::string position_text(cell x, cell y) {
    char text[64];
    std::snprintf(text, sizeof text, "(%lld,%lld)", static_cast<long long>(x),
                  static_cast<long long>(y));
    return text;
}

void screen_draw(ip* p, const debug_view& view, view_origin& origin) {
    set_up_colours();
    erase();
    if (LINES < min_rows || COLS < min_columns) {
        put(0, 0, "terminal too small");
        put(1, 0, "needs 40 x 12");
        put(2, 0, "q quits");
        refresh();
        return;
    }
    const layout l = layout_for(LINES, COLS);
    draw_playfield(p, view, l, origin);
    draw_stacks(p, l);
    draw_inspect(p, view, l);
    draw_output(view, l, origin);
    draw_status(p, view, l);
    place_cursor(view, l, origin);
    refresh();
}

int screen_output_rows() { return layout_for(LINES, COLS).output_rows; }

void screen_draw_help(const std::vector<help_row>& rows) {
    erase();
    put(0, 0, " the debugger's keys", colour(pair_title, A_BOLD) | A_BOLD);
    int row = 2;
    for (const help_row& help : rows) {
        if (row >= LINES - 1) break;
        put(row, 2, help.keys, A_BOLD);
        put(row++, 18, help.what);
    }
    put(LINES - 1, 0, "any key goes back");
    move(LINES - 1, COLS - 1);
    refresh();
}

}  // namespace ZELK_CELL_NAMESPACE
