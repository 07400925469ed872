// LONG: arithmetic on integers of two cells. A long is a wide_cell (cell.h); its arithmetic wraps
// modulo 2^(2 * bits) as the core's wraps modulo 2^bits, and division by zero gives 0.
#include "LONG.h"

#include <cctype>
#include <string>

#include "../f98fp.h"
#include "../f98i.h"

inline namespace ZELK_CELL_NAMESPACE {

void semantics_LONG(ip* p, int flag) { semantics_letters(p, flag, LONG_letters, fpi_long); }

namespace {

constexpr int long_bits = 2 * bits_per_cell;

wide_cell pop_long(ip* p) {
    const auto low = static_cast<ucell>(ip_pop(p));
    const auto high = static_cast<ucell>(ip_pop(p));
    return static_cast<wide_cell>(uwide_cell{high} << bits_per_cell | low);
}

void push_long(ip* p, wide_cell value) {
    const auto bits = static_cast<uwide_cell>(value);
    ip_push(p, static_cast<cell>(static_cast<ucell>(bits >> bits_per_cell)));
    ip_push(p, static_cast<cell>(static_cast<ucell>(bits)));
}

wide_cell wrap(uwide_cell bits) { return static_cast<wide_cell>(bits); }
wide_cell negated(wide_cell a) { return wrap(uwide_cell{0} - static_cast<uwide_cell>(a)); }

// The two-operand letters, a below b.
wide_cell binary(cell letter, wide_cell a, wide_cell b) {
    const auto ua = static_cast<uwide_cell>(a), ub = static_cast<uwide_cell>(b);
    switch (letter) {
        case 'A': return wrap(ua + ub);
        case 'S': return wrap(ua - ub);
        case 'M': return wrap(ua * ub);
        // The quotient rounds toward zero and the remainder takes the sign of a; the smallest long
        // divided by -1 wraps to itself.
        case 'D': return b == 0 ? 0 : b == -1 ? negated(a) : a / b;
        default: return b == 0 || b == -1 ? 0 : a % b;  // O
    }
}

// `L` and `R`: a shift by the whole width or more leaves no bit of a; `R` is arithmetic.
wide_cell shifted(cell letter, wide_cell a, cell count) {
    if (letter == 'L') return count >= long_bits ? 0 : wrap(static_cast<uwide_cell>(a) << count);
    if (count >= long_bits) return a < 0 ? -1 : 0;
    return a >> count;
}

void print_long(ip* p, wide_cell value) {
    char text[64];  // 2^127 has 39 digits
    char* end = text + sizeof text;
    char* start = end;
    *--start = ' ';
    uwide_cell magnitude =
        value < 0 ? uwide_cell{0} - static_cast<uwide_cell>(value) : static_cast<uwide_cell>(value);
    do {
        *--start = static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--start = '-';
    fi_write_text(p, start, static_cast<std::size_t>(end - start));
}

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// `Z`: a decimal integer with an optional sign, blanks allowed around it. False for any other
// text and for a number outside the long's range.
bool parse_long(const std::string& text, wide_cell& value) {
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i])) ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const std::size_t digits_start = i;
    // The magnitude may reach 2^(long_bits - 1), the smallest long's.
    const uwide_cell limit = uwide_cell{1} << (long_bits - 1);
    uwide_cell magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<uwide_cell>(text[i] - '0');
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    if (i == digits_start || (!negative && magnitude == limit)) return false;
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i != text.size()) return false;
    value = negative ? wrap(uwide_cell{0} - magnitude) : wrap(magnitude);
    return true;
}

}  // namespace

void fpi_long(ip* p) {
    switch (p->instr) {
        case 'A':
        case 'S':
        case 'M':
        case 'D':
        case 'O': {
            const wide_cell b = pop_long(p);
            const wide_cell a = pop_long(p);
            push_long(p, binary(p->instr, a, b));
            return;
        }
        case 'B': {
            const wide_cell a = pop_long(p);
            push_long(p, a < 0 ? negated(a) : a);
            return;
        }
        case 'N': push_long(p, negated(pop_long(p))); return;
        case 'E': push_long(p, ip_pop(p)); return;
        case 'L':
        case 'R': {
            // A negative count reflects, leaving the long popped.
            const cell count = ip_pop(p);
            const wide_cell a = pop_long(p);
            if (count < 0)
                ip_reverse(p);
            else
                push_long(p, shifted(p->instr, a, count));
            return;
        }
        case 'P': print_long(p, pop_long(p)); return;
        case 'Z': {
            std::string text;
            ip_pop_string(p, text);
            wide_cell value;
            if (parse_long(text, value))
                push_long(p, value);
            else
                ip_reverse(p);
            return;
        }
        default: ip_reverse(p); return;
    }
}

}  // namespace ZELK_CELL_NAMESPACE
