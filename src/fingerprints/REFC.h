// The REFC fingerprint (0x52454643): a vector stored under one scalar, its reference.
#pragma once

#include <cstddef>

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* REFC_letters = "DR";

void semantics_REFC(ip* p, int flag);

// Forgets the run's references after the first `kept`, giving their storage back to the memory
// budget: the debugger's step back returns the table to what it was at a snapshot.
void fpi_forget_references(run_record* run, std::size_t kept);

}  // namespace ZELK_CELL_NAMESPACE
