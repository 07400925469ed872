// MVRS: universes, each a funge-space of its own under a name, shared by every IP of the run. The
// program's universe is named "origin"; B makes a new one, empty, under a name no universe has
// (any cells may make a name, the empty name too), and there is no way to remove one: they are
// freed with the run, their storage counted in the memory limit as funge-space's is. Every
// universe is Befunge-98 in two dimensions, with no flags: B reflects for any other language or
// number of dimensions, and for a flag bit below 512 (the bits from 512 up are ignored).
//
// G and J move the IP, with its stacks, fingerprints, storage offset and modes, into another
// universe: G to the position and delta it pops, J keeping its own; the IP then moves on from
// there as after every instruction. The IPs a `t` splits off there start there. `g`, `p`, `y`,
// `i`, `o`, motion and every fingerprint work in the IP's own universe. An IP outside the
// program's universe is left to the general loop (ip::abroad).
//
// F copies a box into the IP's universe from another, P from the IP's universe into another. The
// position in the other universe has three coordinates, z on top, and z must be 0 (the universes
// are flat); the IP's storage offset is added to the position in its own universe only. A box
// with a negative side, or of more than mvrs_most_cells cells, or a z other than 0 reflects, as
// does every letter that names a universe that does not exist. A copy reads the whole box before
// it writes, so a box copied within one universe onto itself overlapping comes out whole.
#include "MVRS.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "../bf98spc.h"
#include "../f98fp.h"
#include "../f98mem.h"
#include "../run_record.h"
#include "TRDS.h"
#include "fpi.h"

inline namespace ZELK_CELL_NAMESPACE {

struct multiverse {
    struct universe {
        std::vector<cell> name;
        bfspace* space;  // owned, but for the first universe's
    };
    std::vector<universe> universes;  // the program's universe first, then in the order made
};

void multiverse_free(multiverse* universes) {
    for (std::size_t i = 1; i < universes->universes.size(); ++i)
        bfspace_free(universes->universes[i].space);
    delete universes;
}

namespace {

using universe = multiverse::universe;

// A box of 1024 x 1024: a hostile size costs no more than a bounded tick.
constexpr std::int64_t mvrs_most_cells = std::int64_t{1} << 20;

std::vector<cell> first_universe_name() {
    const char* text = mvrs_first_universe_name;
    return std::vector<cell>(text, text + std::strlen(text));
}

// The run's universes, made at the first use with the program's universe alone in them: until then
// every IP is there. Null when there is no memory for them.
multiverse* universes_of(ip* p) {
    run_record* run = p->run;
    if (run->universes) return run->universes.get();
    try {
        std::unique_ptr<multiverse> made{new multiverse};
        made->universes.push_back({first_universe_name(), p->space});
        run->universes.reset(made.release());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    run->home_space = p->space;
    return run->universes.get();
}

universe* named(multiverse* universes, const std::vector<cell>& name) {
    for (universe& u : universes->universes)
        if (u.name == name) return &u;
    return nullptr;
}

// The universe the string on the stack names, popped; null, with the IP reflected, when none
// has that name.
universe* pop_universe(ip* p) {
    std::vector<cell> name;
    fpi_pop_cells(p, name);
    multiverse* universes = universes_of(p);
    universe* found = universes ? named(universes, name) : nullptr;
    if (!found) ip_reverse(p);
    return found;
}

// The IP is in the universe from now on.
void enter(ip* p, const universe& u) {
    p->space = u.space;
    p->abroad = u.space != p->run->home_space;
    ip_note_unusual(p);
}

// What B makes: Befunge-98 (language 2) in two dimensions, 0 for each meaning the creator's, and
// no flag below 512.
bool universe_supported(cell flags, cell language, cell dimensions) {
    return (flags & 511) == 0 && (language == 0 || language == 2) &&
           (dimensions == 0 || dimensions == 2);
}

// (s flags lang dim -> ). A universe the memory limit cannot afford ends the run, as a store
// beyond it does.
void create_universe(ip* p) {
    const cell dimensions = ip_pop(p), language = ip_pop(p), flags = ip_pop(p);
    std::vector<cell> name;
    fpi_pop_cells(p, name);
    multiverse* universes = universes_of(p);
    if (!universes || !universe_supported(flags, language, dimensions) || named(universes, name)) {
        ip_reverse(p);
        return;
    }
    memory_budget* budget = &p->run->memory;
    bfspace* space = bfspace_alloc(budget);
    if (!space) {
        if (budget->limit != SIZE_MAX)
            ip_stop_at_memory_limit(p);
        else
            ip_reverse(p);
        return;
    }
    try {
        universes->universes.push_back({std::move(name), space});
    } catch (const std::bad_alloc&) {
        bfspace_free(space);
        ip_reverse(p);
    }
}

// ( -> n): the universes there are, the program's among them.
void count_universes(ip* p) {
    const multiverse* universes = p->run->universes.get();
    ip_push(p, universes ? static_cast<cell>(universes->universes.size()) : 1);
}

// ( -> s): the name of the IP's universe.
void push_universe_name(ip* p) {
    multiverse* universes = universes_of(p);
    if (!universes) {
        ip_reverse(p);
        return;
    }
    for (const universe& u : universes->universes)
        if (u.space == p->space) fpi_push_cells(p, u.name.data(), u.name.size());
}

// (s Vpos Vdelta -> ).
void go_to_universe(ip* p) {
    const fpi_vector delta = fpi_pop_vector(p), position = fpi_pop_vector(p);
    const universe* u = pop_universe(p);
    if (!u) return;
    enter(p, *u);
    p->x = position.x;
    p->y = position.y;
    p->dx = delta.x;
    p->dy = delta.y;
}

// (s -> ).
void jump_to_universe(ip* p) {
    if (const universe* u = pop_universe(p)) enter(p, *u);
}

// A position in the other universe of a copy: x, y and z, z on top. False when z is not 0.
bool pop_flat_position(ip* p, fpi_vector& v) {
    const cell z = ip_pop(p);
    v = fpi_pop_vector(p);
    return z == 0;
}

// One end of a copy: the universe and the box's least corner there.
struct box_end {
    bfspace* space;
    fpi_vector at;
};

// Stores into any universe; a store the memory limit refuses ends the run, as for `p`.
bool store_into(ip* p, bfspace* space, fpi_vector at, cell value) {
    if (bfspace_store(space, at.x, at.y, value)) return true;
    if (p->run->memory.reached) ip_stop_at_memory_limit(p);
    return false;
}

// The box of `size` copied from one end to the other: read whole, then written where it differs.
// The bounds take in the whole box, as a `p` of each cell would make them.
void copy_box(ip* p, box_end from, box_end to, fpi_vector size) {
    if (size.x < 0 || size.y < 0 || wide_cell{size.x} * size.y > mvrs_most_cells) {
        ip_reverse(p);
        return;
    }
    if (size.x == 0 || size.y == 0) return;
    std::vector<cell> cells;
    try {
        cells.reserve(static_cast<std::size_t>(size.x) * static_cast<std::size_t>(size.y));
    } catch (const std::bad_alloc&) {
        ip_reverse(p);
        return;
    }
    for (cell j = 0; j < size.y; ++j)
        for (cell i = 0; i < size.x; ++i)
            cells.push_back(
                bfspace_fetch(from.space, cell_add(from.at.x, i), cell_add(from.at.y, j)));
    std::size_t next = 0;
    for (cell j = 0; j < size.y; ++j)
        for (cell i = 0; i < size.x; ++i) {
            const fpi_vector at{cell_add(to.at.x, i), cell_add(to.at.y, j)};
            const cell value = cells[next++];
            if (bfspace_fetch(to.space, at.x, at.y) == value)
                bfspace_include(to.space, at.x, at.y);
            else if (!store_into(p, to.space, at, value))
                return;
        }
}

// (s Vd Vs Vsz -> ): from universe s at Vs (x y z) into the IP's universe at Vd.
void copy_from_universe(ip* p) {
    const fpi_vector size = fpi_pop_vector(p);
    fpi_vector source;
    const bool flat = pop_flat_position(p, source);
    const fpi_vector destination = fpi_offset(p, fpi_pop_vector(p));
    const universe* u = pop_universe(p);
    if (!u) return;
    if (!flat) {
        ip_reverse(p);
        return;
    }
    copy_box(p, {u->space, source}, {p->space, destination}, size);
}

// (s Vd Vs Vsz -> ): from the IP's universe at Vs into universe s at Vd (x y z).
void copy_to_universe(ip* p) {
    const fpi_vector size = fpi_pop_vector(p);
    const fpi_vector source = fpi_offset(p, fpi_pop_vector(p));
    fpi_vector destination;
    const bool flat = pop_flat_position(p, destination);
    const universe* u = pop_universe(p);
    if (!u) return;
    if (!flat) {
        ip_reverse(p);
        return;
    }
    copy_box(p, {p->space, source}, {u->space, destination}, size);
}

constexpr fingerprint_letter MVRS_table[] = {
    {'B', create_universe},     // (s flags lang dim -> )
    {'C', count_universes},     // ( -> n)
    {'F', copy_from_universe},  // (s Vd Vs Vsz -> )
    {'G', go_to_universe},      // (s Vpos Vdelta -> )
    {'J', jump_to_universe},    // (s -> )
    {'N', push_universe_name},  // ( -> s)
    {'P', copy_to_universe},    // (s Vd Vs Vsz -> )
    {0, nullptr},
};

}  // namespace

void semantics_MVRS(ip* p, int flag) {
    if (flag) universes_of(p);  // when there is no memory for them, each letter reflects
    semantics_table(p, flag, MVRS_table);
}

bool MVRS_available(const ip* p) { return !trds_drives(p->run); }

std::vector<const bfspace*> mvrs_made_universes(const run_record& run) {
    std::vector<const bfspace*> made;
    if (run.universes)
        for (std::size_t i = 1; i < run.universes->universes.size(); ++i)
            made.push_back(run.universes->universes[i].space);
    return made;
}

}  // namespace ZELK_CELL_NAMESPACE
