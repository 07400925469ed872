// INDV: each letter pops the address Vp of a pointer, a vector stored in funge-space, and works
// on the cell or the vector at the place the pointer names. A vector in funge-space runs along
// +x with its last coordinate first: y at its address, x in the cell east of it. The storage
// offset is added twice: to Vp, and to the pointer read there.
#include "INDV.h"

#include "../f98fp.h"
#include "../f98i.h"
#include "fpi.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

fpi_vector fetch_vector(const ip* p, fpi_vector at) {
    const cell y = bfspace_fetch(p->space, at.x, at.y);
    return {bfspace_fetch(p->space, cell_add(at.x, 1), at.y), y};
}

// A store that fails (fi_store_at) ends the run there: the second is not tried.
void store_vector(ip* p, fpi_vector at, fpi_vector v) {
    if (fi_store_at(p, at.x, at.y, v.y)) fi_store_at(p, cell_add(at.x, 1), at.y, v.x);
}

// Pops Vp and returns where the pointer stored at Vp points, both offset.
fpi_vector pointed_at(ip* p) {
    const fpi_vector pointer = fetch_vector(p, fpi_offset(p, fpi_pop_vector(p)));
    return fpi_offset(p, pointer);
}

// (Vp -> n).
void get_cell(ip* p) {
    const fpi_vector at = pointed_at(p);
    ip_push(p, bfspace_fetch(p->space, at.x, at.y));
}

// (n Vp -> ).
void put_cell(ip* p) {
    const fpi_vector at = pointed_at(p);
    fi_store_at(p, at.x, at.y, ip_pop(p));
}

// (Vp -> V).
void get_vector(ip* p) { fpi_push_vector(p, fetch_vector(p, pointed_at(p))); }

// (V Vp -> ).
void put_vector(ip* p) {
    const fpi_vector at = pointed_at(p);
    store_vector(p, at, fpi_pop_vector(p));
}

constexpr fingerprint_letter INDV_table[] = {
    {'G', get_cell},    // (Vp -> n)
    {'P', put_cell},    // (n Vp -> )
    {'V', get_vector},  // (Vp -> V)
    {'W', put_vector},  // (V Vp -> )
    {0, nullptr},
};

}  // namespace

void semantics_INDV(ip* p, int flag) { semantics_table(p, flag, INDV_table); }

}  // namespace ZELK_CELL_NAMESPACE
