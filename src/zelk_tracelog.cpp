// The trace log of -T. Each tick gives one line, its fields separated by single spaces:
//
//   tick N (x,y) (dx,dy) MODE INSTR stack DEPTH [CELLS]
//   tick 3 (2,0) (1,0) run '+' stack 2 [1 2]
// Under -X the IP's id follows the tick, each tick counting one instruction of one IP:
//   tick 8 ip 1 (15,2) (0,-1) run '<' stack 1 [10]
//
// N counts the ticks from 1; (x,y) and (dx,dy) are the IP's position and delta in decimal.
// MODE is `run` for an instruction and `str` for a cell met in string mode, which is pushed
// (or is the `"` that ends the string). INSTR is the cell as 'c' when it is 32 to 126, else as
// 0x and its eight hexadecimal digits (0x000000ff; -1 is 0xffffffff). DEPTH is the number of
// cells on the TOSS, and CELLS its top cells in decimal, at most 8, the top one last, after
// `...` when the TOSS holds more.
#include "zelk_tracelog.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "f98fp.h"
#include "f98i.h"
#include "f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

constexpr int shown_cells = 8;

unsigned long long ticks_logged = 0;

struct log_line {
    char text[320];  // room for the longest line: every field at its widest
    std::size_t length = 0;
};

[[gnu::format(printf, 2, 3)]] void append(log_line& line, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int added =
        std::vsnprintf(line.text + line.length, sizeof line.text - line.length, format, args);
    va_end(args);
    if (added > 0)
        line.length = std::min(line.length + static_cast<std::size_t>(added), sizeof line.text - 1);
}

// Under -X a letter that a fingerprint binds is followed by the fingerprint's name: 'M' (MODU).
void append_instruction(log_line& line, const ip* p, cell c) {
    if (cell_printable(c))
        append(line, "'%c'", static_cast<char>(c));
    else
        append(line, "0x%08lx", cell_bits(c));
    const cell id = extended ? fingerprint_of_letter(p, c) : 0;
    if (id != 0) {
        char name[5];
        fingerprint_name(id, name);
        append(line, " (%s)", name);
    }
}

void append_stack(log_line& line, ip* p) {
    const int depth = ip_stack_measure(p);
    const int shown = std::min(depth, shown_cells);
    append(line, "stack %d [", depth);
    const char* separator = "";
    if (depth > shown) {
        append(line, "...");
        separator = " ";
    }
    for (int i = shown - 1; i >= 0; --i) {
        append(line, "%s%ld", separator, static_cast<long>(ip_stack_peek(p, i)));
        separator = " ";
    }
    append(line, "]\n");
}

// The line goes out by one write of its own, after what stdio still holds for standard output
// (the marks of -F), so that it keeps its place among the program's output when both streams
// go to the same place. False when it cannot be written.
bool write_line(const log_line& line) {
    if (__fpending(stdout) > 0) std::fflush(stdout);
    return fi_write_all(STDERR_FILENO, line.text, line.length);
}

}  // namespace

bool tracelog_write(ip* p) {
    log_line line;
    append(line, "tick %llu ", ++ticks_logged);
    if (extended) append(line, "ip %ld ", static_cast<long>(p->id));
    append(line, "(%ld,%ld) (%ld,%ld) %s ", static_cast<long>(p->x), static_cast<long>(p->y),
           static_cast<long>(p->dx), static_cast<long>(p->dy), p->stringmode ? "str" : "run");
    append_instruction(line, p, p->instr);
    append(line, " ");
    append_stack(line, p);
    if (write_line(line)) return true;
    p->halted = 1;
    p->exit_code = 1;
    return false;
}

}  // namespace ZELK_CELL_NAMESPACE
