// STRN: string functions. A string is a 0"gnirts" on the stack (its first character on top, a 0
// cell below its last), popped whole before a letter looks at it; its characters are whole
// cells. A letter that reflects has popped its operands, and pushes nothing.
#include "STRN.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "../f98fp.h"
#include "../f98i.h"
#include "../f98i_input.h"
#include "../run_record.h"
#include "bytes.h"
#include "fpi.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

using text = std::vector<cell>;

text pop_text(ip* p) {
    text s;
    fpi_pop_cells(p, s);
    return s;
}

void push_text(ip* p, const text& s) { fpi_push_cells(p, s.data(), s.size()); }

void push_part(ip* p, const text& s, std::size_t from, std::size_t count) {
    fpi_push_cells(p, s.data() + from, count);
}

// (s2 s1 -> s): s1, the top string, followed by s2.
void concatenate(ip* p) {
    text s = pop_text(p);
    const text below = pop_text(p);
    s.insert(s.end(), below.begin(), below.end());
    push_text(p, s);
}

// (s2 s1 -> n): the first characters that differ, s1's minus s2's, with a string's end as 0;
// 0 when the strings are equal. A difference beyond a cell is the nearest cell.
void compare(ip* p) {
    const text top = pop_text(p), below = pop_text(p);
    const std::size_t length = std::max(top.size(), below.size());
    for (std::size_t i = 0; i < length; ++i) {
        const cell a = i < top.size() ? top[i] : 0, b = i < below.size() ? below[i] : 0;
        if (a == b) continue;
        const wide_cell difference = wide_cell{a} - wide_cell{b};
        ip_push(p, static_cast<cell>(std::clamp<wide_cell>(difference, cell_min, cell_max)));
        return;
    }
    ip_push(p, 0);
}

// (s -> ): writes the string, with no newline.
void display(ip* p) { fpi_write_cells(p, pop_text(p)); }

// (s2 s1 -> s): the tail of the text s1 from the first place the pattern s2 occurs, the empty
// string when it does not. An empty pattern occurs at the start.
void find(ip* p) {
    const text haystack = pop_text(p), pattern = pop_text(p);
    const auto found =
        std::search(haystack.begin(), haystack.end(), pattern.begin(), pattern.end());
    const auto from = static_cast<std::size_t>(found - haystack.begin());
    push_part(p, haystack, from, haystack.size() - from);
}

// The length of the string that runs east from `at` up to its 0 cell, when it has at most
// `most` characters; -1 when it has more, or has no 0 before the east edge of funge-space.
// Only the blocks of the row can hold the 0: the walk reads theirs, in order from west to east,
// and counts the cells between them, all spaces, without reading them.
std::int64_t string_length_in_blocks(bfspace* space, fpi_vector at, std::int64_t most) {
    constexpr int block_width = 16;
    const cell key_y = at.y >> 4, from_key = at.x >> 4;
    std::vector<cell> keys;
    bfspace_each_block(space, [&](const keytree& block) {
        if (block.key_y == key_y && block.key_x >= from_key) keys.push_back(block.key_x);
    });
    std::sort(keys.begin(), keys.end());
    wide_cell x = at.x, length = 0;
    for (const cell key : keys) {
        const wide_cell block_x = wide_cell{key} * block_width;
        if (block_x > x) {
            length += block_x - x;
            x = block_x;
        }
        for (; x < block_x + block_width; ++x, ++length) {
            if (length > most) return -1;
            if (bfspace_fetch(space, static_cast<cell>(x), at.y) == 0)
                return static_cast<std::int64_t>(length);
        }
    }
    return -1;
}

// As string_length_in_blocks, first reading the cells one by one for as long as a short string
// would take.
std::int64_t string_length_at(bfspace* space, fpi_vector at, std::int64_t most) {
    constexpr std::int64_t read_directly = 1024;
    if (at.y < space->min_y || at.y > space->max_y) return -1;
    for (std::int64_t length = 0; length <= std::min(most, read_directly); ++length) {
        const wide_cell x = wide_cell{at.x} + length;
        if (x > space->max_x) return -1;
        if (bfspace_fetch(space, static_cast<cell>(x), at.y) == 0) return length;
    }
    return most <= read_directly ? -1 : string_length_in_blocks(space, at, most);
}

// (v -> s): the cells from v plus the storage offset eastward up to the first 0 cell. With no
// 0 there before the east edge of funge-space's bounds, or none that the stack could hold with
// the string, G reflects; so it does at once when v's row lies outside the bounds.
void get_from_space(ip* p) {
    const fpi_vector at = fpi_offset(p, fpi_pop_vector(p));
    const std::int64_t length = string_length_at(p->space, at, ip_stack_room(p) - 1);
    if (length < 0) {
        ip_reverse(p);
        return;
    }
    fpi_push_string(p, static_cast<std::size_t>(length), [&](std::size_t i) {
        return bfspace_fetch(p->space, cell_add(at.x, static_cast<cell>(i)), at.y);
    });
}

// ( -> s): the rest of the input line, without its newline; at the end of input, reflects. A
// line longer than the stack has room for ends where the room does, and the rest of it stays
// for the next read.
void input_line(ip* p) {
    fi_input* in = &p->run->input;
    fi_input_discard(in);
    const std::int64_t most = ip_stack_room(p) - 1;
    std::string line;
    int c = fi_input_getc(in);
    if (c == EOF) {
        ip_reverse(p);
        return;
    }
    for (; c != EOF && c != '\n'; c = fi_input_getc(in)) {
        if (static_cast<std::int64_t>(line.size()) >= most) {
            fi_input_ungetc(in, c);
            break;
        }
        line.push_back(static_cast<char>(c));
    }
    bytes_push(p, line.data(), line.size());
}

// The part of a string that L, M and R keep. Any count on the empty string keeps it empty;
// otherwise a negative count reflects, and a count past the end stops at the end.
bool count_fits(ip* p, const text& s, cell count) {
    if (s.empty() || count >= 0) return true;
    ip_reverse(p);
    return false;
}

std::size_t clipped(cell count, std::size_t most) {
    return count <= 0 ? 0 : std::min<std::size_t>(static_cast<ucell>(count), most);
}

// (s n -> s'): the first n characters.
void left(ip* p) {
    const cell n = ip_pop(p);
    const text s = pop_text(p);
    if (count_fits(p, s, n)) push_part(p, s, 0, clipped(n, s.size()));
}

// (s n -> s'): the last n characters.
void right(ip* p) {
    const cell n = ip_pop(p);
    const text s = pop_text(p);
    if (!count_fits(p, s, n)) return;
    const std::size_t kept = clipped(n, s.size());
    push_part(p, s, s.size() - kept, kept);
}

// (s start n -> s'): n characters from the 0-based position start. A start before the first
// character or past the end reflects; a start at the end gives the empty string.
void middle(ip* p) {
    const cell n = ip_pop(p), start = ip_pop(p);
    const text s = pop_text(p);
    if (!count_fits(p, s, n)) return;
    if (!s.empty() && (start < 0 || static_cast<ucell>(start) > s.size())) {
        ip_reverse(p);
        return;
    }
    const std::size_t from = clipped(start, s.size());
    push_part(p, s, from, clipped(n, s.size() - from));
}

// (s -> s length): the string stays.
void length(ip* p) {
    const text s = pop_text(p);
    push_text(p, s);
    ip_push(p, static_cast<cell>(s.size()));
}

// (s v -> ): the string and its 0 cell, stored eastward from v plus the storage offset.
void put_in_space(ip* p) {
    const fpi_vector at = fpi_offset(p, fpi_pop_vector(p));
    const text s = pop_text(p);
    for (std::size_t i = 0; i <= s.size(); ++i) {
        const cell c = i < s.size() ? s[i] : 0;
        if (!fi_store_at(p, cell_add(at.x, static_cast<cell>(i)), at.y, c)) return;
    }
}

// (n -> s): n in decimal, with a minus sign when negative.
void to_decimal(ip* p) {
    char digits[32];
    char* end = std::to_chars(digits, digits + sizeof digits, ip_pop(p)).ptr;
    const text s(digits, end);
    push_text(p, s);
}

constexpr bool is_space(cell c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_digit(cell c) { return c >= '0' && c <= '9'; }

// (s -> n): the number at the start of the string as C's atoi reads it: after any white space,
// an optional sign and the digits that follow. Anything else gives 0, and a number beyond a
// cell the nearest cell.
void to_number(ip* p) {
    const text s = pop_text(p);
    std::size_t i = 0;
    while (i < s.size() && is_space(s[i])) ++i;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const wide_cell most = negative ? -wide_cell{cell_min} : wide_cell{cell_max};
    wide_cell value = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) value = std::min(value * 10 + (s[i] - '0'), most);
    ip_push(p, static_cast<cell>(negative ? -value : value));
}

constexpr fingerprint_letter STRN_table[] = {
    {'A', concatenate},     // (s2 s1 -> s)
    {'C', compare},         // (s2 s1 -> n)
    {'D', display},         // (s -> )
    {'F', find},            // (s2 s1 -> s)
    {'G', get_from_space},  // (v -> s)
    {'I', input_line},      // ( -> s)
    {'L', left},            // (s n -> s')
    {'M', middle},          // (s start n -> s')
    {'N', length},          // (s -> s n)
    {'P', put_in_space},    // (s v -> )
    {'R', right},           // (s n -> s')
    {'S', to_decimal},      // (n -> s)
    {'V', to_number},       // (s -> n)
    {0, nullptr},
};

}  // namespace

void semantics_STRN(ip* p, int flag) { semantics_table(p, flag, STRN_table); }

}  // namespace ZELK_CELL_NAMESPACE
