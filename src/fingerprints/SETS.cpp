// SETS: a set sits on the TOSS as its members v1 .. vn (v1 deepest) with the count n on top.
// A count that is negative or larger than the cells below it is no set, and a letter that finds
// no set where it needs one reflects with the stack as it was; so does every other failure.
// The sets a letter builds hold each member once, in the order of first appearance (A's members
// before B's); a set pushed by the program may repeat a member, and is read as its distinct
// members.
//   A ( set v -> set' )        adds v, unless it is a member
//   C ( set -> set n )         the count
//   D ( set -> set set )       a copy
//   G ( dx dy x y -> set )     reads the set written by W at (x, y)
//   I ( A B -> A B A&B )       intersection
//   M ( set v -> set r )       r = 1 when v is a member, else 0
//   P ( set -> set )           writes "{v1 v2 ... vn} " as `.` writes
//   R ( set v -> set' )        removes v; a set without v stays as it is
//   S ( A B -> A B A-B )       the members of A not in B
//   U ( A B -> A B A|B )       union
//   W ( set dx dy x y -> set ) writes the count at (x, y) and member k at (x, y) + k (dx, dy)
//   X ( A B -> B A )           swaps two sets
//   Z ( set -> )               drops the set
// G and W take (x, y) relative to the storage offset, as `g` and `p` do. A delta of (0, 0)
// reflects, and so does a set in funge-space of more than `largest_stored_set` members.
#include "SETS.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "../f98fp.h"
#include "../f98i.h"

inline namespace ZELK_CELL_NAMESPACE {

constexpr cell largest_stored_set = cell{1} << 20;

using members = std::vector<cell>;

// A set on the TOSS: the index of its count from the bottom, and the count.
struct set_view {
    std::int64_t count_at;
    std::int64_t size;
};

static cell* toss_cells(ip* p) { return reinterpret_cast<cell*>(ip_stack(p)->base); }

// The set whose count lies `depth` cells below the top; false when there is none.
static bool set_at(ip* p, std::int64_t depth, set_view& set) {
    const std::int64_t at = std::int64_t{ip_stack_measure(p)} - 1 - depth;
    if (at < 0) return false;
    const cell n = toss_cells(p)[at];
    if (n < 0 || n > at) return false;
    set = {at, n};
    return true;
}

// The set on top, B, and the set below it, A.
static bool two_sets_at_top(ip* p, set_view& a, set_view& b) {
    return set_at(p, 0, b) && set_at(p, b.size + 1, a);
}

static members members_of(ip* p, const set_view& set) {
    const cell* cells = toss_cells(p);
    return members(cells + set.count_at - set.size, cells + set.count_at);
}

static members distinct(const members& values) {
    std::unordered_set<cell> seen;
    members out;
    for (cell v : values)
        if (seen.insert(v).second) out.push_back(v);
    return out;
}

static void push_set(ip* p, const members& set) {
    for (cell v : set) ip_push(p, v);
    ip_push(p, static_cast<cell>(set.size()));
}

static void drop_cells(ip* p, std::int64_t n) {
    for (; n > 0; --n) ip_pop(p);
}

static bool is_member(ip* p, const set_view& set, cell v) {
    const cell* cells = toss_cells(p);
    return std::find(cells + set.count_at - set.size, cells + set.count_at, v) !=
           cells + set.count_at;
}

static void add(ip* p) {
    set_view set;
    if (!set_at(p, 1, set)) {
        ip_reverse(p);
        return;
    }
    const cell v = ip_pop(p);
    if (is_member(p, set, v)) return;
    const cell n = ip_pop(p);
    ip_push(p, v);
    ip_push(p, cell_add(n, 1));
}

static void count_members(ip* p) {
    set_view set;
    if (set_at(p, 0, set))
        ip_push(p, static_cast<cell>(set.size));
    else
        ip_reverse(p);
}

static void duplicate(ip* p) {
    set_view set;
    if (set_at(p, 0, set))
        push_set(p, members_of(p, set));
    else
        ip_reverse(p);
}

static void member(ip* p) {
    set_view set;
    if (!set_at(p, 1, set)) {
        ip_reverse(p);
        return;
    }
    const cell v = ip_pop(p);
    ip_push(p, is_member(p, set, v));
}

static void remove_member(ip* p) {
    set_view set;
    if (!set_at(p, 1, set)) {
        ip_reverse(p);
        return;
    }
    const cell v = ip_pop(p);
    if (!is_member(p, set, v)) return;
    members kept = members_of(p, set);
    kept.erase(std::remove(kept.begin(), kept.end(), v), kept.end());
    drop_cells(p, set.size + 1);
    push_set(p, kept);
}

// Intersection (keep_common) or difference (!keep_common): A's members that are, or are not,
// in B.
static void filter_by_b(ip* p, bool keep_common) {
    set_view a, b;
    if (!two_sets_at_top(p, a, b)) {
        ip_reverse(p);
        return;
    }
    const members in_b = members_of(p, b);
    const std::unordered_set<cell> b_set(in_b.begin(), in_b.end());
    members result;
    for (cell v : distinct(members_of(p, a)))
        if (b_set.contains(v) == keep_common) result.push_back(v);
    push_set(p, result);
}

static void intersection(ip* p) { filter_by_b(p, true); }
static void difference(ip* p) { filter_by_b(p, false); }

static void set_union(ip* p) {
    set_view a, b;
    if (!two_sets_at_top(p, a, b)) {
        ip_reverse(p);
        return;
    }
    members both = members_of(p, a);
    const members in_b = members_of(p, b);
    both.insert(both.end(), in_b.begin(), in_b.end());
    push_set(p, distinct(both));
}

static void swap_sets(ip* p) {
    set_view a, b;
    if (!two_sets_at_top(p, a, b)) {
        ip_reverse(p);
        return;
    }
    cell* cells = toss_cells(p);
    std::rotate(cells + a.count_at - a.size, cells + a.count_at + 1, cells + b.count_at + 1);
}

static void drop(ip* p) {
    set_view set;
    if (set_at(p, 0, set))
        drop_cells(p, set.size + 1);
    else
        ip_reverse(p);
}

static void print_set(ip* p) {
    set_view set;
    if (!set_at(p, 0, set)) {
        ip_reverse(p);
        return;
    }
    std::string text = "{";
    for (cell v : members_of(p, set)) {
        if (text.size() > 1) text += ' ';
        text += std::to_string(v);
    }
    text += "} ";
    fi_write_text(p, text.data(), text.size());
}

// The position and delta of G and W, `depth` cells below the top: x y at depth + 1 and depth,
// the delta's dx dy below them.
struct stored_line {
    cell x, y, dx, dy;
    cell at_x(cell k) const { return cell_add(x, cell_mul(k, dx)); }
    cell at_y(cell k) const { return cell_add(y, cell_mul(k, dy)); }
};

static stored_line line_at(ip* p, cell depth) {
    return {ip_stack_peek(p, depth + 1), ip_stack_peek(p, depth), ip_stack_peek(p, depth + 3),
            ip_stack_peek(p, depth + 2)};
}

static bool line_moves(const stored_line& line) { return (line.dx | line.dy) != 0; }

static void get_set(ip* p) {
    const stored_line line = line_at(p, 0);
    const cell n = fi_get_at(p, line.x, line.y);
    if (!line_moves(line) || n < 0 || n > largest_stored_set) {
        ip_reverse(p);
        return;
    }
    members read;
    for (cell k = 1; k <= n; ++k) read.push_back(fi_get_at(p, line.at_x(k), line.at_y(k)));
    drop_cells(p, 4);
    push_set(p, distinct(read));
}

static void write_set(ip* p) {
    set_view set;
    const stored_line line = line_at(p, 0);
    if (!set_at(p, 4, set) || !line_moves(line) || set.size > largest_stored_set) {
        ip_reverse(p);
        return;
    }
    drop_cells(p, 4);
    const members values = members_of(p, set);
    if (!fi_put_at(p, line.x, line.y, static_cast<cell>(values.size()))) return;
    for (cell k = 1; k <= static_cast<cell>(values.size()); ++k)
        if (!fi_put_at(p, line.at_x(k), line.at_y(k), values[static_cast<std::size_t>(k - 1)]))
            return;
}

static constexpr fingerprint_letter SETS_table[] = {
    {'A', add},          {'C', count_members}, {'D', duplicate}, {'G', get_set},
    {'I', intersection}, {'M', member},        {'P', print_set}, {'R', remove_member},
    {'S', difference},   {'U', set_union},     {'W', write_set}, {'X', swap_sets},
    {'Z', drop},         {0, nullptr},
};

void semantics_SETS(ip* p, int flag) { semantics_table(p, flag, SETS_table); }

}  // namespace ZELK_CELL_NAMESPACE
