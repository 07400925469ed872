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
#include <cstring>

inline namespace ZELK_CELL_NAMESPACE {

namespace {

bool input_is_terminal(fi_input* in) {
    if (in->tty < 0) in->tty = isatty(STDIN_FILENO) ? 1 : 0;
    return in->tty == 1;
}

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

void fi_input_discard(fi_input* in) {
    if (!input_is_terminal(in)) return;
    in->pos = in->len = 0;
    in->pushed = EOF;
    tcflush(STDIN_FILENO, TCIFLUSH);
}

// Hands out kept bytes not yet handed out again, if there are any.
static bool refill_from_kept(fi_input* in) {
    if (!in->kept || in->replayed >= in->kept->size()) return false;
    const std::size_t count = std::min(sizeof in->bytes, in->kept->size() - in->replayed);
    std::memcpy(in->bytes, in->kept->data() + in->replayed, count);
    in->replayed += count;
    in->pos = 0;
    in->len = count;
    return true;
}

// Keeps the bytes just read, or, beyond what may be kept, stops keeping any.
static void keep(fi_input* in) {
    if (in->len > in->keep_at_most - in->kept->size()) {
        std::string().swap(*in->kept);
        in->kept = nullptr;
        return;
    }
    in->kept->append(reinterpret_cast<const char*>(in->bytes), in->len);
    in->replayed = in->kept->size();
}

// Fills the empty buffer; false at the end of input.
static bool refill(fi_input* in) {
    if (refill_from_kept(in)) return true;
    ssize_t got;
    do {
        got = in->source ? static_cast<ssize_t>(in->source(in->bytes, sizeof in->bytes))
                         : read(STDIN_FILENO, in->bytes, sizeof in->bytes);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    in->pos = 0;
    in->len = static_cast<std::size_t>(got);
    if (in->kept) keep(in);
    return true;
}

int fi_input_getc(fi_input* in) {
    if (in->pushed != EOF) {
        int c = in->pushed;
        in->pushed = EOF;
        return c;
    }
    if (in->pos == in->len && !refill(in)) return EOF;
    return in->bytes[in->pos++];
}

void fi_input_ungetc(fi_input* in, int c) { in->pushed = c; }

static int skip_input_spaces(fi_input* in) {
    int c;
    do c = fi_input_getc(in);
    while (c != EOF && is_space(c));
    return c;
}

bool fi_input_word(fi_input* in, std::string& word) {
    word.clear();
    int c = skip_input_spaces(in);
    if (c == EOF) return false;
    while (c != EOF && !is_space(c)) {
        word.push_back(static_cast<char>(c));
        c = fi_input_getc(in);
    }
    if (c != EOF) fi_input_ungetc(in, c);
    return true;
}

// Reads the run of digits that starts with `c`; a value beyond the largest cell saturates.
static cell read_digits(fi_input* in, int c, bool negative) {
    // The magnitude, up to the largest cell's, or to the smallest one's when negative.
    const uwide_cell limit = uwide_cell{static_cast<ucell>(cell_max)} + negative;
    uwide_cell value = 0;
    for (; is_digit(c); c = fi_input_getc(in))
        value = std::min<uwide_cell>(value * 10 + (c - '0'), limit);
    if (c != EOF) fi_input_ungetc(in, c);
    const auto bits = static_cast<ucell>(value);
    return static_cast<cell>(negative ? 0 - bits : bits);
}

bool fi_input_number(fi_input* in, cell& value) {
    int c = skip_input_spaces(in);
    bool negative = false;
    if (c == '-' || c == '+') {
        negative = c == '-';
        c = fi_input_getc(in);
    }
    if (!is_digit(c)) {
        if (c != EOF) fi_input_ungetc(in, c);
        return false;
    }
    value = read_digits(in, c, negative);
    return true;
}

bool fi_input_digits(fi_input* in, cell& value) {
    int c;
    do c = fi_input_getc(in);
    while (c != EOF && !is_digit(c));
    if (c == EOF) return false;
    value = read_digits(in, c, false);
    return true;
}

fi_input_held fi_input_hold(const fi_input* in) {
    return {std::string(in->bytes + in->pos, in->bytes + in->len), in->pushed};
}

void fi_input_give_back(fi_input* in, const fi_input_held& held) {
    in->len = std::min(held.buffered.size(), sizeof in->bytes);
    std::copy_n(held.buffered.begin(), in->len, in->bytes);
    in->pos = 0;
    in->pushed = held.pushed;
}

}  // namespace ZELK_CELL_NAMESPACE
