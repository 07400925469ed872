// FRTH: Forth's stack words on the TOSS, depth 0 being the top.
//   D ( ... -> ... n )    DEPTH: the number of cells before the push
//   L ( ... n -> ... )    ROLL: the cell at depth n moves to the top; a negative n is -ROLL,
//                         the top moves down to depth |n|; zeros fill in below the bottom
//   O ( a b -> a b a )    OVER
//   P ( ... n -> ... x )  PICK: a copy of the cell at depth n; 0 beyond the bottom
//   R ( a b c -> b c a )  ROT
#include "FRTH.h"

#include <algorithm>
#include <cstdint>

#include "../f98fp.h"

inline namespace ZELK_CELL_NAMESPACE {

static void depth(ip* p) { ip_push(p, ip_stack_measure(p)); }

static void over(ip* p) {
    const cell b = ip_pop(p), a = ip_pop(p);
    ip_push(p, a);
    ip_push(p, b);
    ip_push(p, a);
}

static void rot(ip* p) {
    const cell c = ip_pop(p), b = ip_pop(p), a = ip_pop(p);
    ip_push(p, b);
    ip_push(p, c);
    ip_push(p, a);
}

// A negative depth reflects.
static void pick(ip* p) {
    const cell n = ip_pop(p);
    if (n < 0) {
        ip_reverse(p);
        return;
    }
    ip_push(p, ip_stack_peek(p, n));
}

// Both directions turn the top |n| + 1 cells, the stack first filled with zeros from below to
// that depth. A stack that cannot hold that many reflects, as it was after the pop of n.
static void roll(ip* p) {
    const cell n = ip_pop(p);
    const std::int64_t reach = cell_magnitude(n);
    if (reach >= INT32_MAX || !ip_stack_fill_to(p, reach + 1)) {
        ip_reverse(p);
        return;
    }
    stack* toss = ip_stack(p);
    cell* last = reinterpret_cast<cell*>(toss->base) + toss->top + 1;
    cell* first = last - 1 - reach;
    if (n > 0)
        std::rotate(first, first + 1, last);
    else
        std::rotate(first, last - 1, last);
}

static constexpr fingerprint_letter FRTH_table[] = {
    {'D', depth}, {'L', roll}, {'O', over}, {'P', pick}, {'R', rot}, {0, nullptr},
};

void semantics_FRTH(ip* p, int flag) { semantics_table(p, flag, FRTH_table); }

}  // namespace ZELK_CELL_NAMESPACE
