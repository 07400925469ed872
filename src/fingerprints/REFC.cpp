// REFC: R stores a vector and pushes its reference, D pushes the vector a reference stands
// for. The references are the run's (run_record::references), the same for every IP. They
// count 1, 2, 3, ...: every R makes a new one, even for a vector already stored, and 0 never
// is one. D of anything else reflects.
#include "REFC.h"

#include "../f98mem.h"
#include "../run_record.h"
#include "fpi.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

constexpr std::size_t bytes_per_reference = sizeof(std::array<cell, 2>);

// (v -> ref). Once every positive cell is a reference, R reflects. An entry the memory limit
// cannot afford ends the run.
void reference(ip* p) {
    const fpi_vector v = fpi_pop_vector(p);
    auto& references = p->run->references;
    if (references.size() >= static_cast<std::size_t>(cell_max)) {
        ip_reverse(p);
        return;
    }
    if (!mem_take(&p->run->memory, bytes_per_reference)) {
        ip_stop_at_memory_limit(p);
        return;
    }
    references.push_back({v.x, v.y});
    ip_push(p, static_cast<cell>(references.size()));
}

// (ref -> v).
void dereference(ip* p) {
    const cell ref = ip_pop(p);
    const auto& references = p->run->references;
    if (ref < 1 || static_cast<std::size_t>(ref) > references.size()) {
        ip_reverse(p);
        return;
    }
    const std::array<cell, 2>& v = references[static_cast<std::size_t>(ref) - 1];
    fpi_push_vector(p, {v[0], v[1]});
}

constexpr fpi_letter letters[] = {
    {'D', dereference},
    {'R', reference},
};
static_assert(fpi_table_matches(letters, REFC_letters));

}  // namespace

void semantics_REFC(ip* p, int flag) { fpi_bind_table(p, letters, flag); }

}  // namespace ZELK_CELL_NAMESPACE
