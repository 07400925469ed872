// ORTH: Orthogonal's instructions. A, O and E are BOOL's and, or and exclusive or. X, Y, V and
// W set one coordinate of the IP's position or delta, and the IP then moves on as after any
// instruction, from the new position with the new delta. G and P are `g` and `p` with x on top
// and y below it, the reverse of `g`'s order, at the coordinates as they are: no storage offset.
#include "ORTH.h"

#include <vector>

#include "../f98fp.h"
#include "BOOL.h"
#include "fpi.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

void set_x(ip* p) { p->x = ip_pop(p); }
void set_y(ip* p) { p->y = ip_pop(p); }
void set_dx(ip* p) { p->dx = ip_pop(p); }
void set_dy(ip* p) { p->dy = ip_pop(p); }

// (y x -> c).
void ortho_get(ip* p) {
    const cell x = ip_pop(p), y = ip_pop(p);
    ip_push(p, bfspace_fetch(p->space, x, y));
}

// (c y x -> ).
void ortho_put(ip* p) {
    const cell x = ip_pop(p), y = ip_pop(p);
    fi_store_at(p, x, y, ip_pop(p));
}

// (n -> ): when n is 0, steps over the next cell as `#` does.
void ramp_if_zero(ip* p) {
    if (ip_pop(p) == 0) ip_march(p);
}

// (s -> ): writes the string.
void output_string(ip* p) {
    std::vector<cell> text;
    fpi_pop_cells(p, text);
    fpi_write_cells(p, text);
}

constexpr fingerprint_letter ORTH_table[] = {
    {'A', fpi_bit_and},    // (a b -> a AND b)
    {'E', fpi_bit_xor},    // (a b -> a XOR b)
    {'G', ortho_get},      // (y x -> c)
    {'O', fpi_bit_or},     // (a b -> a OR b)
    {'P', ortho_put},      // (c y x -> )
    {'S', output_string},  // (s -> )
    {'V', set_dx},         // (dx -> )
    {'W', set_dy},         // (dy -> )
    {'X', set_x},          // (x -> )
    {'Y', set_y},          // (y -> )
    {'Z', ramp_if_zero},   // (n -> )
    {0, nullptr},
};

}  // namespace

void semantics_ORTH(ip* p, int flag) { semantics_table(p, flag, ORTH_table); }

}  // namespace ZELK_CELL_NAMESPACE
