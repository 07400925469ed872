// SUBR: calls and returns that keep the return position and delta on the stack, under the n
// cells a call hands to the subroutine (and a return hands back). Targets are funge-space
// positions, taken relative to the storage offset in relative mode (ip::subr_relative, the
// IP's own; loading SUBR starts in absolute mode). Both `C` and `J` leave the IP going east.
//   A ( -> )                                absolute mode
//   C ( x1..xn tx ty n -> rx ry dx dy x1..xn )
//                                           call: saves the position of the `C` and the delta,
//                                           and goes to (tx, ty), the first cell it runs
//   J ( tx ty -> )                          jump: the first cell run is the one after (tx, ty)
//   O ( -> )                                relative mode
//   R ( rx ry dx dy x1..xn n -> x1..xn )    return: takes the saved position and delta, so
//                                           the next cell run is the one after the `C`
// A negative n reflects; missing cells below the n are zeros, as pops from an empty stack.
#include "SUBR.h"

#include <algorithm>
#include <cstdint>

#include "../f98fp.h"
#include "fpi.h"

inline namespace ZELK_CELL_NAMESPACE {

constexpr int frame_cells = 4;  // rx ry dx dy

static void absolute_mode(ip* p) { p->subr_relative = 0; }
static void relative_mode(ip* p) { p->subr_relative = 1; }

// The target, with the storage offset added in relative mode.
static fpi_vector pop_target(ip* p) {
    const fpi_vector target = fpi_pop_vector(p);
    return p->subr_relative ? fpi_offset(p, target) : target;
}

// The top n cells of the TOSS, the stack filled with zeros from below to that depth (and
// `extra` cells more); false when n is negative or the stack cannot hold that many.
static bool reach_below(ip* p, cell n, int extra) {
    return n >= 0 && n < INT32_MAX - extra && ip_stack_fill_to(p, std::int64_t{n} + extra);
}

static cell* stack_end(ip* p) {
    stack* toss = ip_stack(p);
    return reinterpret_cast<cell*>(toss->base) + toss->top + 1;
}

static void call(ip* p) {
    const cell n = ip_pop(p);
    const fpi_vector target = pop_target(p);
    if (!reach_below(p, n, 0)) {
        ip_reverse(p);
        return;
    }
    const int before = ip_stack_measure(p);
    const cell frame[frame_cells] = {p->x, p->y, p->dx, p->dy};
    for (cell v : frame) ip_push(p, v);
    if (ip_stack_measure(p) != before + frame_cells) {  // a push was dropped: the stack is full
        while (ip_stack_measure(p) > before) ip_pop(p);
        ip_reverse(p);
        return;
    }
    cell* end = stack_end(p);
    std::rotate(end - n - frame_cells, end - frame_cells, end);
    // The move that follows steps onto the target.
    p->x = cell_sub(target.x, 1);
    p->y = target.y;
    p->dx = 1;
    p->dy = 0;
}

static void jump(ip* p) {
    const fpi_vector target = pop_target(p);
    p->x = target.x;
    p->y = target.y;
    p->dx = 1;
    p->dy = 0;
}

static void ret(ip* p) {
    const cell n = ip_pop(p);
    if (!reach_below(p, n, frame_cells)) {
        ip_reverse(p);
        return;
    }
    cell* end = stack_end(p);
    std::rotate(end - n - frame_cells, end - n, end);
    p->dy = ip_pop(p);
    p->dx = ip_pop(p);
    p->y = ip_pop(p);
    p->x = ip_pop(p);
}

static constexpr fingerprint_letter SUBR_table[] = {
    {'A', absolute_mode}, {'C', call}, {'J', jump}, {'O', relative_mode}, {'R', ret}, {0, nullptr},
};

void semantics_SUBR(ip* p, int flag) {
    if (flag) p->subr_relative = 0;
    semantics_table(p, flag, SUBR_table);
}

}  // namespace ZELK_CELL_NAMESPACE
