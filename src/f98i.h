// The instruction handlers and the two dispatch tables through which the run loop reaches
// them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>

#include "bf98spc.h"
#include "cell.h"
#include "f98i_plain.h"
#include "f98ip.h"
#include "run_record.h"

inline namespace ZELK_CELL_NAMESPACE {

// Entry i serves the character 32 + i. `instable` is the Funge-98 table, whose letters A-Z run
// the handler the IP has bound to the letter (ip::letters); `b93instable` serves -93 mode.
// Neither changes during a run (the fuzz targets wrap `k`'s entry before theirs).
inline constexpr int instable_size = 96;
extern std::array<instruction_fn, instable_size> instable;
extern const std::array<instruction_fn, instable_size> b93instable;
// Entry i: whether the character 32 + i is a Befunge-93 instruction, read off the rows of the
// two tables (every other character's Befunge-93 entry only warns).
extern const std::array<bool, instable_size> b93instructions;

// The cell that `g` reads and `p` writes for the coordinates (x, y): (x, y) plus the storage
// offset.
inline cell fi_get_at(const ip* p, cell x, cell y) {
    return bfspace_fetch(p->space, cell_add(x, p->offx), cell_add(y, p->offy));
}
// Both store as `s` does at (x, y) itself: false when the store failed, and when the memory limit
// refused it the IP has halted there, ending the run.
inline bool fi_store_at(ip* p, cell x, cell y, cell v) {
    if (bfspace_store(p->space, x, y, v)) [[likely]]
        return true;
    if (p->run->memory.reached) ip_stop_at_memory_limit(p);
    return false;
}
inline bool fi_put_at(ip* p, cell x, cell y, cell v) {
    return fi_store_at(p, cell_add(x, p->offx), cell_add(y, p->offy), v);
}

// `g` and `p` on the cells they pop, which `in` holds as for the plain instructions
// (f98i_plain.h), the deepest first: `g` pops y, then x, and pushes the cell at (x, y); `p` pops
// y, x, then v, and stores v there. The handlers, the general loop and the compiled engine pop
// and push by their own means around these; the compiled engine's `g` and `p` at constant
// coordinates take them from the two constants pushed before, in `g`'s order.
struct fi_coordinates {
    cell x, y;
};
struct fi_get_cell : plain::shape<2, 1> {
    static constexpr fi_coordinates at(const cell* in) { return {in[0], in[1]}; }
    static void effect(const ip* p, const cell* in, cell* out) {
        const fi_coordinates c = at(in);
        out[0] = fi_get_at(p, c.x, c.y);
    }
};
struct fi_put_cell : plain::shape<3, 0> {
    static constexpr fi_coordinates at(const cell* in) { return fi_get_cell::at(in + 1); }
    static constexpr cell value(const cell* in) { return in[0]; }
    // False when the store failed (fi_store_at).
    static bool effect(ip* p, const cell* in) {
        const fi_coordinates c = at(in);
        return fi_put_at(p, c.x, c.y, value(in));
    }
};

// Pops the operands of P by `pop` into in[P::pops - 1] down to in[0], so that in[0] holds the
// deepest.
template <typename P, typename Pop>
inline void fi_pop_operands(cell* in, Pop pop) {
    for (int i = P::pops - 1; i >= 0; --i) in[i] = pop();
}

// The cell that `'` at (x, y) pushes and then steps onto: the next along the delta, in
// funge-space as it is (no storage offset).
constexpr fi_coordinates fi_quoted_at(cell x, cell y, cell dx, cell dy) {
    return {cell_add(x, dx), cell_add(y, dy)};
}

// `g` and `p` of the Befunge-93 table, which serve --torus: off the torus `g` reads 0 and `p`
// stores nothing, each named under -w. Without --torus, the same as the Funge-98 ones. Under
// --torus both engines leave `g` and `p` to the table, so that the others never look at it.
void fi_get_b93(ip* p);
void fi_put_b93(ip* p);

// Writes all `length` bytes of `text` to the file descriptor, past interrupted writes: the one
// way `.`, `,` and the trace log write. False when a write fails (errno says why).
bool fi_write_all(int fd, const char* text, std::size_t length);

// Writes `length` bytes of `text` to standard output as `.` and `,` do: at once, reflecting when
// the output fails, and ending the run with status 1 when standard output is a broken pipe.
void fi_write_text(ip* p, const char* text, std::size_t length);

// Reflects, with a warning under -w: cells outside 32-126, unbound letters, unassigned entries.
// Under --torus, where such a cell is no Befunge-93 instruction, it does nothing instead.
void fi_unimp(ip* p);

// Runs the instruction `instr` by `table` (instable or b93instable), as every engine runs a cell
// that it does not do itself: a cell outside 32-126 reflects.
inline void fi_dispatch(ip* p, const std::array<instruction_fn, instable_size>& table) {
    if (cell_printable(p->instr))
        table[p->instr - 32](p);
    else
        fi_unimp(p);
}

}  // namespace ZELK_CELL_NAMESPACE
