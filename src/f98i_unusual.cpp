// Executing an instruction for an IP with a remap or a mode on (f98i_unusual.h).
#include "f98i_unusual.h"

#include "f98i_plain.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

void add_to_delta(ip* p, plain::delta d) {
    p->dx = cell_add(p->dx, d.dx);
    p->dy = cell_add(p->dy, d.dy);
}

// Hovermode: the four arrows add their direction to the delta, and `_` and `|` the direction
// they would take. False for every other instruction, which runs as it always does.
bool hover(ip* p) {
    switch (p->instr) {
        case '>':
        case '<':
        case '^':
        case 'v': add_to_delta(p, plain::turned(p->instr, {0, 0})); return true;
        case '_':
        case '|': add_to_delta(p, plain::branched(p->instr, ip_pop(p))); return true;
        default: return false;
    }
}

// The partner switchmode writes over `[ ] { } ( )`; 0 for every other instruction.
cell switch_partner(cell c) {
    switch (c) {
        case '[': return ']';
        case ']': return '[';
        case '{': return '}';
        case '}': return '{';
        case '(': return ')';
        case ')': return '(';
        default: return 0;
    }
}

}  // namespace

void fi_run_by_modes(ip* p, const std::array<instruction_fn, instable_size>& table) {
    if ((p->modes & ip_hover) && hover(p)) return;
    fi_dispatch(p, table);
}

// The cell is rewritten whether or not the instruction could do its work (a `}` with one stack,
// a `(` of an unknown fingerprint): it was executed.
void fi_execute_unusual(ip* p, const std::array<instruction_fn, instable_size>& table) {
    const cell x = p->x, y = p->y;
    p->instr = fi_remapped(p, p->instr);
    const cell partner = switch_partner(p->instr);
    fi_run_by_modes(p, table);
    if (partner && (p->modes & ip_switch) && !p->halted) fi_store_at(p, x, y, partner);
}

}  // namespace ZELK_CELL_NAMESPACE
