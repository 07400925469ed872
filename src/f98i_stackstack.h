// The stack-stack instructions `{`, `}` and `u` with their count n, defined once over `Stacks`,
// the way they reach the stacks. The handlers instantiate them with the IP's general stack
// functions, which grow a stack, drop a cell or make up zeros where they must; the compiled
// engine with moves in memory, once it has found that none of that is needed.
//
// `Stacks` has, for the stack at depth 0 (the TOSS) or 1 (the SOSS) as they stand at the call:
//   bool add_stack()                a new, empty TOSS; false when there is none to be had
//   void drop_stack()               the TOSS dropped, the SOSS the TOSS again
//   std::int64_t held(int depth)    the cells a stack holds
//   cell pop(int depth), void push(int depth, cell v)
//   void push_zeros(int depth, std::int64_t count)
//   void transfer(cell n)           n > 0: the top n cells of the SOSS onto the TOSS, in their
//                                   order (zeros for those the SOSS lacks); n < 0: -n of the TOSS
//                                   onto the SOSS
//   void drop(int depth, std::int64_t count)
#pragma once

#include <algorithm>
#include <cstdint>

#include "cell.h"
#include "f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace stackstack {

inline constexpr int toss = 0, soss = 1;

// `{`: a new TOSS with the top n cells of the old one (-n zeros pushed onto the old one instead
// when n < 0), the storage offset saved on the old one and set to (offx, offy), the cell after
// the `{`. False, with nothing changed, when no new stack can be had.
template <typename Stacks>
bool begin_block(Stacks&& s, ip* p, cell n, cell offx, cell offy) {
    if (!s.add_stack()) return false;
    if (n < 0) s.push_zeros(soss, cell_magnitude(n));
    if (n > 0) s.transfer(n);
    s.push(soss, p->offx);
    s.push(soss, p->offy);
    p->offx = offx;
    p->offy = offy;
    return true;
}

// `}`, where there is a SOSS: the storage offset taken back from the SOSS, the top n cells of the
// TOSS moved onto it (-n cells popped off it instead when n < 0), and the TOSS dropped.
template <typename Stacks>
void end_block(Stacks&& s, ip* p, cell n) {
    p->offy = s.pop(soss);
    p->offx = s.pop(soss);
    // Pops beyond the SOSS's bottom would find nothing anyway.
    if (n < 0) s.drop(soss, std::min<std::int64_t>(cell_magnitude(n), s.held(soss)));
    if (n > 0) s.transfer(-n);
    s.drop_stack();
}

// `u`, where there is a SOSS: n cells popped off the SOSS and pushed onto the TOSS one by one
// (-n the other way when n < 0). Once the giving stack is empty, the moves carry the zeros of
// an empty stack, which go over at once.
template <typename Stacks>
void under(Stacks&& s, cell n) {
    const int from = n > 0 ? soss : toss, to = n > 0 ? toss : soss;
    std::int64_t left = cell_magnitude(n);
    for (; left > 0 && s.held(from) > 0; --left) s.push(to, s.pop(from));
    s.push_zeros(to, left);
}

}  // namespace stackstack

}  // namespace ZELK_CELL_NAMESPACE
