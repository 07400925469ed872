// BASE: numbers in other bases, written as `.` writes (through the same output, each number
// followed by a space) and read from the input `&` reads. Digits beyond 9 are the letters,
// written in lower case and read in either. Base 1 is a tally: n is written as n zeros, and
// read as the length of a run of zeros.
//   B ( n -> )    n in binary      } a negative n is written as the bits of its cell,
//   H ( n -> )    n in hexadecimal } unsigned
//   O ( n -> )    n in octal       }
//   N ( n b -> )  n in base b; reflects for a negative n, for b outside 1-36, and for a tally
//                 of more than `longest_tally` zeros
//   I ( b -> n )  skips input up to a digit of base b, or a minus sign right before one, and
//                 reads the digits there, saturating at the bounds of a cell; reflects at the
//                 end of input and for b outside 1-36
#include "BASE.h"

#include <algorithm>
#include <string>

#include "../f98fp.h"
#include "../f98i.h"
#include "../f98i_input.h"

inline namespace ZELK_CELL_NAMESPACE {

constexpr cell largest_base = 36;
constexpr cell longest_tally = 1000000;

static bool base_in_range(cell base) { return base >= 1 && base <= largest_base; }

// The digits of `value` in base 2-36, then a space.
static std::string written_in(ucell value, cell base) {
    std::string text;
    do {
        const auto digit = static_cast<int>(value % static_cast<ucell>(base));
        text.push_back(static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10));
        value /= static_cast<ucell>(base);
    } while (value != 0);
    std::reverse(text.begin(), text.end());
    text.push_back(' ');
    return text;
}

static void write_text(ip* p, const std::string& text) {
    fi_write_text(p, text.data(), text.size());
}

static void write_bits_in(ip* p, cell base) {
    write_text(p, written_in(static_cast<ucell>(ip_pop(p)), base));
}

static void binary(ip* p) { write_bits_in(p, 2); }
static void hexadecimal(ip* p) { write_bits_in(p, 16); }
static void octal(ip* p) { write_bits_in(p, 8); }

static void in_base(ip* p) {
    const cell base = ip_pop(p), n = ip_pop(p);
    if (n < 0 || !base_in_range(base) || (base == 1 && n > longest_tally)) {
        ip_reverse(p);
        return;
    }
    if (base == 1)
        write_text(p, std::string(static_cast<std::size_t>(n), '0') + ' ');
    else
        write_text(p, written_in(static_cast<ucell>(n), base));
}

// The value of `c` as a digit, or largest_base when it is none.
static cell digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return largest_base;
}

// Reads up to the first digit of `base`; `negative` when a minus sign came right before it.
// EOF at the end of input.
static int skip_to_digit(fi_input* in, cell base, bool& negative) {
    negative = false;
    for (int c = fi_input_getc(in); c != EOF; c = fi_input_getc(in)) {
        if (digit_value(c) < base) return c;
        if (c != '-') continue;
        const int next = fi_input_getc(in);
        if (next != EOF && digit_value(next) < base) {
            negative = true;
            return next;
        }
        if (next != EOF) fi_input_ungetc(in, next);
    }
    return EOF;
}

static void read_in_base(ip* p) {
    const cell base = ip_pop(p);
    fi_input* in = &p->run->input;
    fi_input_discard(in);
    bool negative;
    int c = base_in_range(base) ? skip_to_digit(in, base, negative) : EOF;
    if (c == EOF) {
        ip_reverse(p);
        return;
    }
    // The magnitude, up to the largest cell's, or to the smallest one's when negative.
    const uwide_cell limit = uwide_cell{static_cast<ucell>(cell_max)} + negative;
    uwide_cell value = 0;
    for (; c != EOF && digit_value(c) < base; c = fi_input_getc(in)) {
        const uwide_cell next = base == 1 ? value + 1 : value * base + digit_value(c);
        value = std::min(next, limit);
    }
    if (c != EOF) fi_input_ungetc(in, c);
    const auto bits = static_cast<ucell>(value);
    ip_push(p, static_cast<cell>(negative ? 0 - bits : bits));
}

static constexpr fingerprint_letter BASE_table[] = {
    {'B', binary},  {'H', hexadecimal}, {'I', read_in_base},
    {'N', in_base}, {'O', octal},       {0, nullptr},
};

void semantics_BASE(ip* p, int flag) { semantics_table(p, flag, BASE_table); }

}  // namespace ZELK_CELL_NAMESPACE
