// REXP: regular expressions of the C library (<regex.h>). The compiled pattern is the run's
// (run_record::pattern), one for all its IPs, and a new C replaces it; it is freed by F, by the
// next C and at the end of the run.
//   C ( s flags -> )  compiles the pattern s. Flags: 1 extended syntax, 2 ignore case, 4 no
//                     groups (E reports only that it matched), 8 newline-sensitive. On failure
//                     there is no pattern any more: C pushes the error's number (below) and
//                     reflects
//   E ( s flags -> sk .. s1 s0 n )
//                     searches s for the leftmost, longest match. Flags: 1 the start of s is no
//                     line start, 2 the end of s is no line end. On a match pushes the groups
//                     that took part, the last deepest, then the whole match s0 and their count
//                     n (only 0 under the no-groups flag); else reflects. With no pattern it
//                     reflects and pops nothing
//   F ( -> )          frees the pattern; without one it does nothing
// Unknown flag bits are ignored. A string holding a cell that is no byte fails: C as a bad
// pattern (2), E by reflecting.
#include "REXP.h"

#include <regex.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../f98fp.h"
#include "../run_record.h"
#include "bytes.h"

inline namespace ZELK_CELL_NAMESPACE {

struct rexp_pattern {
    regex_t compiled;
    bool groups;  // false under the no-groups flag
};

void rexp_pattern_free(rexp_pattern* pattern) {
    regfree(&pattern->compiled);
    delete pattern;
}

namespace {

// The whole match and at most 127 groups.
constexpr std::size_t most_slots = 128;

// The numbers C pushes for the C library's errors; -1 for any other.
cell error_number(int error) {
    switch (error) {
        case REG_BADBR: return 1;
        case REG_BADPAT: return 2;
        case REG_BADRPT: return 3;
        case REG_EBRACE: return 4;
        case REG_EBRACK: return 5;
        case REG_ECOLLATE: return 6;
        case REG_ECTYPE: return 7;
        case REG_EEND: return 8;
        case REG_EESCAPE: return 9;
        case REG_EPAREN: return 10;
        case REG_ERANGE: return 11;
        case REG_ESIZE: return 12;
        case REG_ESPACE: return 13;
        case REG_ESUBREG: return 14;
        default: return -1;
    }
}

int compile_flags(cell flags) {
    return (flags & 1 ? REG_EXTENDED : 0) | (flags & 2 ? REG_ICASE : 0) |
           (flags & 4 ? REG_NOSUB : 0) | (flags & 8 ? REG_NEWLINE : 0);
}

int match_flags(cell flags) { return (flags & 1 ? REG_NOTBOL : 0) | (flags & 2 ? REG_NOTEOL : 0); }

void compile(ip* p) {
    const cell flags = ip_pop(p);
    std::string text;
    const bool bytes = bytes_pop(p, text);
    p->run->pattern.reset();
    auto pattern = std::make_unique<rexp_pattern>();
    const int error =
        bytes ? regcomp(&pattern->compiled, text.c_str(), compile_flags(flags)) : REG_BADPAT;
    if (error != 0) {
        ip_push(p, error_number(error));
        ip_reverse(p);
        return;
    }
    pattern->groups = !(flags & 4);
    p->run->pattern.reset(pattern.release());
}

void push_match(ip* p, const std::string& text, const std::vector<regmatch_t>& slots) {
    cell n = 0;
    for (std::size_t i = slots.size(); i-- > 0;) {
        if (slots[i].rm_so < 0) continue;
        const auto from = static_cast<std::size_t>(slots[i].rm_so);
        bytes_push(p, text.data() + from, static_cast<std::size_t>(slots[i].rm_eo) - from);
        ++n;
    }
    ip_push(p, n);
}

void execute(ip* p) {
    rexp_pattern* pattern = p->run->pattern.get();
    if (!pattern) {
        ip_reverse(p);
        return;
    }
    const cell flags = ip_pop(p);
    std::string text;
    if (!bytes_pop(p, text)) {
        ip_reverse(p);
        return;
    }
    const std::size_t slots_wanted =
        pattern->groups ? std::min(pattern->compiled.re_nsub + 1, most_slots) : 0;
    std::vector<regmatch_t> slots(slots_wanted);
    if (regexec(&pattern->compiled, text.c_str(), slots.size(), slots.data(), match_flags(flags)) !=
        0) {
        ip_reverse(p);
        return;
    }
    push_match(p, text, slots);
}

void free_pattern(ip* p) { p->run->pattern.reset(); }

constexpr fingerprint_letter REXP_table[] = {
    {'C', compile}, {'E', execute}, {'F', free_pattern}, {0, nullptr}};

}  // namespace

void semantics_REXP(ip* p, int flag) { semantics_table(p, flag, REXP_table); }

}  // namespace ZELK_CELL_NAMESPACE
