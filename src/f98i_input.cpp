// The standard-input reader that `&`, `~` and the tracer share. Standard input is read through
// a buffer of our own so that discarding typed input is under our control: at a
// terminal the rest of the typed line and anything typed ahead is dropped; on a pipe or a file
// nothing is, so piped input is never lost.
#include "f98i_input.h"

#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>

inline namespace ZELK_CELL_NAMESPACE {

namespace {

struct input_buffer {
    unsigned char bytes[4096];
    std::size_t pos = 0, len = 0;
    int pushed = EOF;  // one byte put back, read before the buffer
    int tty = -1;      // whether standard input is a terminal; -1 until asked
};

input_buffer input;

bool input_is_terminal() {
    if (input.tty < 0) input.tty = isatty(STDIN_FILENO) ? 1 : 0;
    return input.tty == 1;
}

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

void fi_input_discard() {
    if (!input_is_terminal()) return;
    input.pos = input.len = 0;
    input.pushed = EOF;
    tcflush(STDIN_FILENO, TCIFLUSH);
}

int fi_input_getc() {
    if (input.pushed != EOF) {
        int c = input.pushed;
        input.pushed = EOF;
        return c;
    }
    if (input.pos == input.len) {
        ssize_t got;
        do {
            got = fi_input_source
                      ? static_cast<ssize_t>(fi_input_source(input.bytes, sizeof input.bytes))
                      : read(STDIN_FILENO, input.bytes, sizeof input.bytes);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return EOF;
        input.pos = 0;
        input.len = static_cast<std::size_t>(got);
    }
    return input.bytes[input.pos++];
}

void fi_input_ungetc(int c) { input.pushed = c; }

static int skip_input_spaces() {
    int c;
    do c = fi_input_getc();
    while (c != EOF && is_space(c));
    return c;
}

bool fi_input_word(std::string& word) {
    word.clear();
    int c = skip_input_spaces();
    if (c == EOF) return false;
    while (c != EOF && !is_space(c)) {
        word.push_back(static_cast<char>(c));
        c = fi_input_getc();
    }
    if (c != EOF) fi_input_ungetc(c);
    return true;
}

// Reads the run of digits that starts with `c`; a value beyond the largest cell saturates.
static cell read_digits(int c, bool negative) {
    // The magnitude, up to the largest cell's, or to the smallest one's when negative.
    const uwide_cell limit = uwide_cell{static_cast<ucell>(cell_max)} + negative;
    uwide_cell value = 0;
    for (; is_digit(c); c = fi_input_getc())
        value = std::min<uwide_cell>(value * 10 + (c - '0'), limit);
    if (c != EOF) fi_input_ungetc(c);
    const auto bits = static_cast<ucell>(value);
    return static_cast<cell>(negative ? 0 - bits : bits);
}

bool fi_input_number(cell& value) {
    int c = skip_input_spaces();
    bool negative = false;
    if (c == '-' || c == '+') {
        negative = c == '-';
        c = fi_input_getc();
    }
    if (!is_digit(c)) {
        if (c != EOF) fi_input_ungetc(c);
        return false;
    }
    value = read_digits(c, negative);
    return true;
}

bool fi_input_digits(cell& value) {
    int c;
    do c = fi_input_getc();
    while (c != EOF && !is_digit(c));
    if (c == EOF) return false;
    value = read_digits(c, false);
    return true;
}

fi_input_held fi_input_hold() {
    return {std::string(input.bytes + input.pos, input.bytes + input.len), input.pushed};
}

void fi_input_give_back(const fi_input_held& held) {
    input.len = std::min(held.buffered.size(), sizeof input.bytes);
    std::copy_n(held.buffered.begin(), input.len, input.bytes);
    input.pos = 0;
    input.pushed = held.pushed;
}

}  // namespace ZELK_CELL_NAMESPACE
