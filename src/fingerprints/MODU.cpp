// MODU: remainders of a by b, all (a b -> r) with the divisor b on top. They agree with `%`
// for positive operands. As with `%`, a divisor of 0 gives 0, and so does the smallest cell
// taken modulo -1 (whose quotient does not fit in a cell).
#include "MODU.h"

#include "../f98fp.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

// M: a - floor(a / b) * b, with the floor of the exact quotient: 0 or the sign of b.
constexpr cell floored(cell a, cell b) {
    const cell r = cell_mod(a, b);
    return r != 0 && (r < 0) != (b < 0) ? r + b : r;
}

// R: C's remainder, the quotient truncated toward zero: 0 or the sign of a.
constexpr cell truncated(cell a, cell b) { return cell_mod(a, b); }

// U: the magnitude of C's remainder, so -7 U 3 is 1.
constexpr cell magnitude(cell a, cell b) {
    const cell r = cell_mod(a, b);
    return r < 0 ? -r : r;
}

static_assert(floored(-7, 3) == 2 && floored(7, -3) == -2 && floored(-6, 3) == 0);
static_assert(magnitude(-7, 3) == 1 && magnitude(cell_min, -1) == 0);

template <cell (*Remainder)(cell, cell)>
void remainder(ip* p) {
    const cell b = ip_pop(p), a = ip_pop(p);
    ip_push(p, Remainder(a, b));
}

constexpr fingerprint_letter MODU_table[] = {
    {'M', remainder<floored>},    // (a b -> r)
    {'R', remainder<truncated>},  // (a b -> r)
    {'U', remainder<magnitude>},  // (a b -> r)
    {0, nullptr},
};

}  // namespace

void semantics_MODU(ip* p, int flag) { semantics_table(p, flag, MODU_table); }

}  // namespace ZELK_CELL_NAMESPACE
