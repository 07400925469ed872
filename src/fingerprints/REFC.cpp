// REFC: R stores a vector and pushes its reference, D pushes the vector a reference stands
// for. The references are the run's (run_record::references), the same for every IP. They
// count 1, 2, 3, ...: every R makes a new one, even for a vector already stored, and 0 never
// is one. D of anything else reflects.
#include "REFC.h"

#include <algorithm>
#include <new>

#include "../f98fp.h"
#include "../f98mem.h"
#include "../f98stack.h"
#include "../run_record.h"
#include "fpi.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

constexpr std::size_t bytes_per_reference = sizeof(std::array<cell, 2>);

// The most references a run may make: as many as every positive cell, and as a quarter of the
// machine's memory holds, as for the stacks' growth.
std::size_t most_references() {
    static const std::size_t most = std::min(static_cast<std::size_t>(cell_max),
                                             stack_physical_memory() / 4 / bytes_per_reference);
    return most;
}

// (v -> ref). Once the run has made the most references, or the system has no storage for one
// more, R reflects; an entry the memory limit cannot afford ends the run.
void reference(ip* p) {
    const fpi_vector v = fpi_pop_vector(p);
    auto& references = p->run->references;
    if (references.size() >= most_references()) {
        ip_reverse(p);
        return;
    }
    if (!mem_take(&p->run->memory, bytes_per_reference)) {
        ip_stop_at_memory_limit(p);
        return;
    }
    try {
        references.push_back({v.x, v.y});
    } catch (const std::bad_alloc&) {
        mem_give_back(&p->run->memory, bytes_per_reference);
        ip_reverse(p);
        return;
    }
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

constexpr fingerprint_letter REFC_table[] = {
    {'D', dereference},  // (ref -> v)
    {'R', reference},    // (v -> ref)
    {0, nullptr},
};

}  // namespace

void semantics_REFC(ip* p, int flag) { semantics_table(p, flag, REFC_table); }

void fpi_forget_references(run_record* run, std::size_t kept) {
    if (run->references.size() <= kept) return;
    mem_give_back(&run->memory, (run->references.size() - kept) * bytes_per_reference);
    run->references.resize(kept);
}

}  // namespace ZELK_CELL_NAMESPACE
