// The BOOL fingerprint (0x424F4F4C): bitwise logic on whole cells. ORTH's and, or and
// exclusive or are these handlers too.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* BOOL_letters = "ANOX";

void semantics_BOOL(ip* p, int flag);

// (a b -> a AND b), (a b -> a OR b), (a b -> a XOR b): b is on top.
void fpi_bit_and(ip* p);
void fpi_bit_or(ip* p);
void fpi_bit_xor(ip* p);

}  // namespace ZELK_CELL_NAMESPACE
