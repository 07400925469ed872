// BOOL: and, or and exclusive or of two cells, and the complement of one, bit by bit. Missing
// operands are the 0s of an empty stack; nothing reflects.
#include "BOOL.h"

#include "../f98fp.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

template <cell (*Op)(cell, cell)>
void binary(ip* p) {
    const cell b = ip_pop(p), a = ip_pop(p);
    ip_push(p, Op(a, b));
}

constexpr cell bits_and(cell a, cell b) { return a & b; }
constexpr cell bits_or(cell a, cell b) { return a | b; }
constexpr cell bits_xor(cell a, cell b) { return a ^ b; }

// (a -> NOT a): the bitwise complement, -a - 1.
void complement(ip* p) { ip_push(p, ~ip_pop(p)); }

constexpr fingerprint_letter BOOL_table[] = {
    {'A', fpi_bit_and},  // (a b -> a AND b)
    {'N', complement},   // (a -> NOT a)
    {'O', fpi_bit_or},   // (a b -> a OR b)
    {'X', fpi_bit_xor},  // (a b -> a XOR b)
    {0, nullptr},
};

}  // namespace

void fpi_bit_and(ip* p) { binary<bits_and>(p); }
void fpi_bit_or(ip* p) { binary<bits_or>(p); }
void fpi_bit_xor(ip* p) { binary<bits_xor>(p); }

void semantics_BOOL(ip* p, int flag) { semantics_table(p, flag, BOOL_table); }

}  // namespace ZELK_CELL_NAMESPACE
