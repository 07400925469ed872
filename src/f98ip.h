// The instruction pointer: its position, delta, storage offset, modes and exit code, its stack
// stack (a stack of cell stacks, the top one being the TOSS), the saved fingerprint handlers,
// and its motion through funge-space (f98ip_motion.cpp).
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "bf98spc.h"
#include "cell.h"
#include "f98stack.h"
#include "flags.h"

inline namespace ZELK_CELL_NAMESPACE {

struct ip;
struct run_record;

// An instruction handler: called with the IP standing on the instruction's cell.
using instruction_fn = void (*)(ip*);

// What a letter A-Z does: its handler, and the letter the handler was bound for, which the
// handler finds in `instr` on whichever letter it runs (a handler may serve several letters and
// tell them apart by `instr`, and FING can put it on another letter). 0: the letter it runs on.
struct letter_meaning {
    instruction_fn run;
    cell letter;
    cell fingerprint;  // the id of the fingerprint that bound it, for the tools to name; 0: none
};

// Under --torus funge-space is Befunge-93's torus: exactly 80 x 25 cells, its bounds from the
// start, where a step off one edge comes in at the other.
inline constexpr cell torus_columns = 80, torus_rows = 25;

// TRDS's settings for the IP's next jump, what it knows of its last one, and where it stands in
// the run's history. A setting not given (its `*_given` 0) is the IP's own at the jump: its time,
// its position (no jump in space), its delta. A time or place given as relative counts from
// where and when the jump is made.
struct ip_tardis {
    int time_given;  // 0, or one of ip_tardis_setting
    cell time;
    int space_given;
    cell x, y;
    int delta_given;
    cell dx, dy;
    // The last jump's source: its time, position and delta, once the IP has jumped.
    int jumped;
    cell from_time, from_x, from_y, from_dx, from_dy;
    int jump_due;  // J ran in this tick: the run makes the jump once the tick is over
    int frozen;    // jumped into the future: runs again at `wakes_at`
    long long wakes_at;
    cell incarnation;  // 0 for an IP born in the run, else the number of the journey that made it
};

enum ip_tardis_setting : int { ip_tardis_absolute = 1, ip_tardis_relative = 2 };

struct ip {
    cell instr;  // the cell under the IP, fetched by the run loop before dispatch
    cell x, y;
    cell dx, dy;
    cell offx, offy;    // storage offset, added to the coordinates of `g` and `p`
    cell tmp_a, tmp_b;  // scratch for a handler while it runs; meaningless between instructions
    cell exit_code;
    int stringmode;
    int space_seen;       // in string mode, 1 once the current run of spaces has yielded its space
    int halted;           // ends the run loop: 1 once the IP has ended, or ip_split_off
    cell move_x, move_y;  // the run loop: where the coming move begins, should it never end
    int stranded;         // why motion ended the run: one of ip_stranding, 0 while it has not
    bfspace* space;       // not owned
    run_record* run;      // the run the IP belongs to (run_record.h); not owned
    stack stackstack;     // elements are cell stacks; never empty during a run
    // The letters A-Z are the IP's own: `letters` holds the meaning in force for each (fi_unimp
    // while no fingerprint binds it), and each load saves the meaning it replaces in the letter's
    // row of `sem_slots`, `sem_counts` of them, for the unload to put back. The 26 rows of 26
    // slots, one after the other, are made by the first load (f98fp.cpp): most runs load nothing,
    // and an IP is made and split without them.
    letter_meaning letters[26];
    std::vector<letter_meaning> sem_slots;
    int sem_counts[26];
    cell loading;   // the id of the fingerprint whose load or unload is running
    cell id;        // unique among the IPs of the run: the first is 0, each new one the next number
    cell team;      // what `y` reports as the IP's team, inherited by the IPs it splits off
    int maxcells;   // the storage every cell stack starts with: its capacity, unless it grows
    int maxstacks;  // capacity of the stack stack
    // The cell stacks grow, each as its pushes need, while all of them together hold storage for
    // fewer than `cells_limit` cells; `cells_held` counts that storage. 0 for stacks of the fixed
    // capacity `maxcells`.
    std::int64_t cells_limit;
    std::int64_t cells_held;
    int reported_full_stack;        // -w: the first dropped push has been reported
    int reported_full_stack_stack;  // -w: the first `{` on a full stack stack has been reported
    // -w under --torus: the cells, by y * torus_columns + x, named as no Befunge-93 instruction
    std::bitset<torus_columns * torus_rows> reported_non_instructions;
    // State of the IP's own that fingerprints keep, all 0 when the IP is made. SUBR: `C` and
    // `J` take their targets relative to the storage offset. TIME: the clock is read as UTC
    // rather than local time. HRTI: the IP's last mark, in microseconds of the steady clock,
    // while `hrti_marked`.
    int subr_relative;
    int time_utc;
    int hrti_marked;
    std::int64_t hrti_mark_us;
    // IIPC: the id of the IP whose `t` made this one (the first IP's own), whether the IP
    // sleeps in a D (one of ip_sleep), and where its D last stepped it back to.
    cell ancestor_id;
    int iipc_sleep;
    cell sleep_x, sleep_y;

    // TRDS: the tardis (fingerprints/TRDS.cpp), all 0 when the IP is made and copied by `t`.
    ip_tardis tardis;

    // IMAP and MODE, both 0 when the IP is made. `remapped[v]` is v XOR the instruction that
    // executing the value v (0-255) does, so 0 leaves v its own meaning; `remaps` counts the
    // entries that are not 0. `modes` holds the ip_mode bits that are on. `unusual` is set while
    // either is, or `abroad`: the engines then run the IP through fi_execute_unusual
    // (f98i_unusual.h).
    std::uint8_t remapped[256];
    int remaps;
    int modes;
    int unusual;
    // MVRS: set while the IP is in a universe other than the one the program was loaded into,
    // its `space` then one of the run's other funge-spaces. Such an IP is unusual too: the
    // engines' caches and compiled paths are of the first universe.
    int abroad;
};

// IIPC's D: awake; asleep, running D again every tick; woken by another IP, so that the next D
// goes on.
enum ip_sleep : int { ip_awake = 0, ip_asleep = 1, ip_woken = 2 };

// MODE's modes, bits of ip::modes. Hover: the arrows and `_` `|` add their direction to the
// delta. Invert: pushes go under the bottom of the TOSS. Queue: pops take the bottom cell. Switch:
// `[ ] { } ( )` rewrite their cell with their partner once they have run.
enum ip_mode : int { ip_hover = 1, ip_invert = 2, ip_queue = 4, ip_switch = 8 };

// Sets `unusual` from the remaps, the modes and the universe, after any of them changed.
inline void ip_note_unusual(ip* p) { p->unusual = p->remaps != 0 || p->modes != 0 || p->abroad; }

// The ways motion can end the run, in the IP's `stranded` (which then also sets `halted`, with
// exit code 1): the IP's line of travel never meets funge-space, or a move goes round its line
// for ever without finding an instruction.
enum ip_stranding : int { ip_off_the_space = 1, ip_no_instruction = 2 };

// In `halted`: the tick's `t` split the IP. The engines stop after that tick as they do after an
// `@`, and the run (zelk_run.cpp) takes up the new IPs and lets the IP go on.
inline constexpr int ip_split_off = 2;

// An IP of the run `run` on `space`, whose cell stacks all have the fixed capacity `maxcells`. Its
// stacks' storage is counted in the run's memory budget.
ip* ip_alloc(run_record* run, bfspace* space, int maxcells, int maxstacks);
// An IP whose cell stacks start with room for `first_cells` cells and grow geometrically until
// all of them together hold `cells_limit` cells of storage.
ip* ip_alloc_growing(run_record* run, bfspace* space, int first_cells, int maxstacks,
                     std::int64_t cells_limit);
// The growth limit of zelk's default stacks: a quarter of the machine's physical memory, in
// cells, so that a program that pushes without end cannot drive the machine into swapping.
std::int64_t ip_default_cells_limit();
void ip_free(ip* p);
// `t`'s copy of the IP: every field, the whole stack stack, and the letters' bindings, its stacks'
// storage counted in the run's memory budget. Null when there is no memory for it, and then,
// when it is the memory limit that refused it, the budget is marked reached.
ip* ip_split(const ip* p);

// The stack stack's slots above its top keep the storage of the cell stacks `}` removed, for
// the next `{` to reuse (every cell stack has the same capacity); slots never used hold a null
// base. So pushing and popping whole stacks allocates only when the stack stack grows deeper
// than ever before.
//
// Stack-stack accessors. Each one looks the stack up afresh, so no reference to a stack record
// is ever held across instructions. Pops from an empty stack give 0. A push that finds a cell
// stack's storage full grows it when it may; when it may not, the push is dropped (under -w the
// first drop of a run is reported). The stack stack always holds `stack` records and every cell
// stack holds cells, so the hot accessors index them directly rather than by element size.
// Growing moves a cell stack's storage: a pointer into it is never kept across a push.
inline stack* ip_stack(ip* p) {
    const stack& stacks = p->stackstack;
    return stacks.top < 0 ? nullptr : reinterpret_cast<stack*>(stacks.base) + stacks.top;
}

// Under queue mode the pop takes the bottom cell, under invert mode the push puts its cell
// under the bottom: both move the rest of the TOSS by one.
cell ip_pop_from_bottom(ip* p);
int ip_push_under_bottom(ip* p, cell value);

inline cell ip_pop(ip* p) {
    if (p->modes & ip_queue) [[unlikely]]
        return ip_pop_from_bottom(p);
    stack* toss = ip_stack(p);
    if (!toss || toss->top < 0) return 0;
    return reinterpret_cast<const cell*>(toss->base)[toss->top--];
}

// The push onto a cell stack `s` whose storage is full: grows it and pushes, or drops the value.
// The warning names the IP's position as the pushing instruction's.
void ip_push_onto_full(ip* p, stack* s, cell value);

inline int ip_push(ip* p, cell value) {
    if (p->modes & ip_invert) [[unlikely]]
        return ip_push_under_bottom(p, value);
    stack* toss = ip_stack(p);
    if (!toss) return 0;
    if (toss->top < toss->capacity - 1) [[likely]]
        reinterpret_cast<cell*>(toss->base)[++toss->top] = value;
    else
        ip_push_onto_full(p, toss, value);
    return 1;
}

int ip_clearstack(ip* p);
cell ip_pop_soss(ip* p);
void ip_push_soss(ip* p, cell value);
int ip_allocstack(ip* p);
void ip_freestack(ip* p);
int ip_transfer(ip* p, cell count);
// Pushes `count` zeros onto the stack at depth `stack_depth` (0: TOSS, 1: SOSS), as many as fit.
void ip_push_zeros(ip* p, cell stack_depth, std::int64_t count);
void ip_pop_string(ip* p, std::string& text);
void ip_push_string(ip* p, const char* text);
int ip_stack_measure(ip* p);
// Puts zeros under the bottom of the TOSS until it holds at least `depth` cells. False, with
// the stack as it was, when it cannot hold that many (under the memory limit the IP has then
// halted, as for any push that passes it).
bool ip_stack_fill_to(ip* p, std::int64_t depth);

// How many more cells the TOSS can take: the room its storage has left, plus what it may still
// grow by within the growth limit and the memory limit. Pushes beyond it are dropped.
std::int64_t ip_stack_room(ip* p);
int ip_stacks_measure(ip* p);
int ip_stack_measure_offset(ip* p, cell depth);
cell ip_stack_peek(ip* p, cell depth);
cell ip_stack_peek_peek(ip* p, cell stack_depth, cell depth);

// Ends the run where storage the IP needs would pass the memory limit (f98mem.h): the budget is
// marked reached, the IP halts,
// and whatever a `k` still repeats does nothing (its instruction becomes z).
void ip_stop_at_memory_limit(ip* p);

// Motion.
void ip_reverse(ip* p);  // reflect: negate both components of the delta

inline void ip_march(ip* p) {  // one raw step: no bounds test, no wrap
    p->x = cell_add(p->x, p->dx);
    p->y = cell_add(p->y, p->dy);
}

// The wrap: brings an IP outside the bounds back onto the last in-bounds position of its line
// of travel, seen from behind. When the line never meets the bounds, strands the IP
// (ip_off_the_space) and leaves the position alone.
void ip_backtrack(ip* p);

inline bool ip_on_torus(cell x, cell y) {
    return x >= 0 && x < torus_columns && y >= 0 && y < torus_rows;
}

// A coordinate brought onto the torus along its axis of `size` cells.
constexpr cell ip_torus_wrapped(cell v, cell size) {
    const cell r = v % size;
    return r < 0 ? r + size : r;
}

// After a `#` has stepped the IP over a cell: on the torus no step ends outside it, so the
// step over the edge comes in at once at the other side, and the move that follows starts from
// there (`#` at column 79 heading east skips column 0).
inline void ip_keep_on_torus(cell& x, cell& y) {
    if (torus) [[unlikely]] {
        x = ip_torus_wrapped(x, torus_columns);
        y = ip_torus_wrapped(y, torus_rows);
    }
}

inline void ip_advance(ip* p) {
    ip_march(p);
    if (!bfspace_inbounds(p->space, p->x, p->y)) [[unlikely]]
        ip_backtrack(p);
}

// Advances at least once, and on until the cell under the IP equals the value. A skip that can
// never find it strands the IP (ip_no_instruction) where it stood.
void ip_skipto(ip* p, cell value);

// What a move does with a cell it lands on: stops there (an instruction, or a character in
// string mode), passes it (a space), or skips the section it opens (`;`). In string mode the
// first space of a run is a character and the rest are passed, which `space_seen` tracks, and
// `;` is a character that leaves the run's state alone. In Befunge-93 a space is an instruction.
// Every move decides by this, the run loop's in-block move included.
enum ip_move_rule { ip_stops, ip_passes_space, ip_skips_section };

// The cells a move may go on past; it stops on every other cell at once.
inline bool ip_may_pass(cell here, bool befunge93) {
    return here == ';' || (here == ' ' && !befunge93);
}

inline ip_move_rule ip_rule_for(cell here, int stringmode, int& space_seen, bool befunge93) {
    if (!ip_may_pass(here, befunge93)) {
        space_seen = 0;
        return ip_stops;
    }
    if (here == ';') return stringmode ? ip_stops : ip_skips_section;
    if (!stringmode || space_seen) return ip_passes_space;
    space_seen = 1;
    return ip_stops;
}

// The rest of a move after its first advance landed on `here`, the cell under the IP: on past
// spaces and `;` sections. Returns the cell the IP ends on. A move that has gone round its line
// of travel without finding an instruction, and so never can, strands the IP
// (ip_no_instruction) and puts it back at (from_x, from_y), where it stood when the move began.
cell ip_move_on(ip* p, cell here, cell from_x, cell from_y);

// The move before each instruction: advance, then on past spaces and `;` sections. Returns the
// cell the IP ends on. The first form is for a move already under way: it began at
// (from_x, from_y), behind the IP's position.
inline cell ip_move(ip* p, cell from_x, cell from_y) {
    ip_advance(p);
    const cell here = bfspace_fetch(p->space, p->x, p->y);
    if (ip_rule_for(here, p->stringmode, p->space_seen, b93) == ip_stops) [[likely]]
        return here;
    return ip_move_on(p, here, from_x, from_y);
}

inline cell ip_move(ip* p) { return ip_move(p, p->x, p->y); }

}  // namespace ZELK_CELL_NAMESPACE
