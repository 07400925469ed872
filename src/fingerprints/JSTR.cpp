// JSTR: G and P pop a count n, a start Va (to which the storage offset is added) and a delta
// Vd, and walk n cells from Va by Vd. A count below 1 reflects.
#include "JSTR.h"

#include <cstdint>

#include "../f98fp.h"
#include "../f98i.h"
#include "fpi.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

// The most zeros P writes for cells the stack does not hold: a P whose count goes further past
// the stack's bottom than this reflects, so that no count can keep one instruction writing
// zeros for ever.
constexpr std::int64_t most_zeros_written = 65536;

struct walk {
    cell count;
    fpi_vector start, delta;
};

walk pop_walk(ip* p) {
    const cell count = ip_pop(p);
    const fpi_vector start = fpi_offset(p, fpi_pop_vector(p));
    return {count, start, fpi_pop_vector(p)};
}

// (Vd Va n -> 0 c1 ... cn): the cells in the order read, the last on top. The walk ends early
// at the first push the stack drops: none after it could be kept.
void get_cells(ip* p) {
    const walk w = pop_walk(p);
    if (w.count < 1) {
        ip_reverse(p);
        return;
    }
    ip_push(p, 0);
    for (cell i = 0; i < w.count && !p->halted; ++i) {
        const fpi_vector at = fpi_stepped(w.start, w.delta, i);
        const int before = ip_stack_measure(p);
        ip_push(p, bfspace_fetch(p->space, at.x, at.y));
        if (ip_stack_measure(p) == before) break;
    }
}

// (c... Vd Va n -> ): the top cell goes to Va, the next to Va + Vd, and so on; past the
// stack's bottom the cells are 0s.
void put_cells(ip* p) {
    const walk w = pop_walk(p);
    if (w.count < 1 || std::int64_t{w.count} - ip_stack_measure(p) > most_zeros_written) {
        ip_reverse(p);
        return;
    }
    for (cell i = 0; i < w.count; ++i) {
        const fpi_vector at = fpi_stepped(w.start, w.delta, i);
        if (!fi_store_at(p, at.x, at.y, ip_pop(p))) return;
    }
}

constexpr fingerprint_letter JSTR_table[] = {
    {'G', get_cells},  // (Vd Va n -> 0 c1 ... cn)
    {'P', put_cells},  // (cn ... c1 Vd Va n -> )
    {0, nullptr},
};

}  // namespace

void semantics_JSTR(ip* p, int flag) { semantics_table(p, flag, JSTR_table); }

}  // namespace ZELK_CELL_NAMESPACE
