// The general loop: every tick moves the IP and executes the instruction it lands on, until the
// IP halts or its budget is spent. The plain instructions, the turns and the other instructions
// that no fingerprint can rebind are done inline on the loop's own copy of the IP's state;
// everything else goes through the dispatch tables.
#include "zelk_loop.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <tuple>
#include <utility>
#include <vector>

#include "bf98spc.h"
#include "f98i.h"
#include "f98i_plain.h"
#include "f98i_unusual.h"
#include "f98ip.h"
#include "flags.h"
#include "run_record.h"
#include "zelk_trace.h"
#include "zelk_tracelog.h"

inline namespace ZELK_CELL_NAMESPACE {

// The loop's small helpers are inlined whatever the compiler's estimate: each is a few
// instructions on the loop's state, and a call would put that state in memory.
#define ZELK_INLINE [[gnu::always_inline]] inline

namespace {

// The block the IP stands in, clipped to the bounds of funge-space: the cells a move reaches by
// a plain step and an index into the block's dense array. Empty (width 0) when the IP stands
// outside every block, or in a sparse block: the general move runs there, and its fetches make
// the block dense once the IP runs in it steadily.
struct block_clip {
    const keytree* block;  // dense
    ucell x, y, width, height;
};

constexpr block_clip no_clip = {nullptr, 0, 0, 0, 0};

bool in_clip(const block_clip& clip, cell x, cell y) {
    return (static_cast<ucell>(x) - clip.x < clip.width) &
           (static_cast<ucell>(y) - clip.y < clip.height);
}

// The clip of the block holding (x, y) when that cell lies within the bounds in a dense block,
// so that a move can land on it without the general path; else an empty clip.
ZELK_INLINE block_clip clip_at(bfspace* space, cell x, cell y) {
    keytree* block = bfspace_inbounds(space, x, y) ? bfspace_block(space, x, y) : nullptr;
    if (!block || !bfspace_is_dense(block)) return no_clip;
    const cell left = std::max(x & ~15, space->min_x), right = std::min(x | 15, space->max_x);
    const cell upper = std::max(y & ~15, space->min_y), lower = std::min(y | 15, space->max_y);
    return {block, static_cast<ucell>(left), static_cast<ucell>(upper),
            static_cast<ucell>(right - left) + 1, static_cast<ucell>(lower - upper) + 1};
}

// The same, where a general move ended: out of line, off the loop's path.
[[gnu::noinline]] block_clip clip_after_general_move(bfspace* space, cell x, cell y) {
    return clip_at(space, x, y);
}

// What the loop keeps of the IP while it runs: position, delta, modes, the TOSS and the clip.
//
// The rule: the IP record is out of date while the loop runs. Before anything that can look at
// the IP from outside (a handler, the general move, the tracer, a push onto full storage) `save`
// writes the state back, and after it `load` reads it again, since that code may change any of
// it. The clip is the loop's own: it stays valid across handlers because a dense block never
// moves and is never freed, and the bounds only grow, so at worst it is smaller than it could
// be and a move leaves it early, through the general move, which clips again.
struct loop_state {
    cell x, y, dx, dy;
    int stringmode, space_seen;
    stack* toss;  // the stack stack is never empty, so there is always a TOSS
    cell* cells;
    std::int32_t top, highest;  // highest: the greatest index the TOSS's storage has
    block_clip clip;
    ip* owner;  // the IP whose state this is, for the push onto full storage
};

ZELK_INLINE void load(loop_state& s, const ip* p) {
    s.x = p->x;
    s.y = p->y;
    s.dx = p->dx;
    s.dy = p->dy;
    s.stringmode = p->stringmode;
    s.space_seen = p->space_seen;
    s.toss = ip_stack(const_cast<ip*>(p));
    s.cells = reinterpret_cast<cell*>(s.toss->base);
    s.top = s.toss->top;
    s.highest = s.toss->capacity - 1;
}

ZELK_INLINE void save(const loop_state& s, ip* p) {
    p->x = s.x;
    p->y = s.y;
    p->dx = s.dx;
    p->dy = s.dy;
    p->stringmode = s.stringmode;
    p->space_seen = s.space_seen;
    s.toss->top = s.top;
}

// After a store or a push that halted the IP (beyond the memory limit): the next move leaves the
// clip at once, and there finds the IP halted.
ZELK_INLINE void stop_at_next_move(loop_state& s) { s.clip = no_clip; }

// A push onto full storage is the IP's to make: it grows the TOSS, which moves the cells, or
// drops the value, with a warning that names the pushing instruction. So the state goes back
// to the IP around it, as around a handler. A pop from an empty TOSS gives 0.
ZELK_INLINE void push(loop_state& s, cell v) {
    if (s.top < s.highest) [[likely]] {
        s.cells[++s.top] = v;
        return;
    }
    save(s, s.owner);
    ip_push_onto_full(s.owner, s.toss, v);
    load(s, s.owner);
    if (s.owner->halted) [[unlikely]]
        stop_at_next_move(s);
}

ZELK_INLINE cell pop(loop_state& s) { return s.top >= 0 ? s.cells[s.top--] : 0; }

// An instruction that pops `Pops` cells and pushes `Pushes` computed from them by `effect`
// (f98i_plain.h says how it reads and writes them): in place when the TOSS holds the operands and
// has room for what it pushes beyond them, else pop by pop and push by push.
template <int Pops, int Pushes, typename Effect>
ZELK_INLINE void apply(loop_state& s, Effect effect) {
    constexpr int grows = Pushes - Pops;
    cell in[Pops + 1], out[Pushes + 1];
    if ((Pops == 0 || s.top + 1 >= Pops) && (grows <= 0 || s.top + grows <= s.highest)) [[likely]] {
        cell* const bottom = s.cells + s.top + 1 - Pops;
        for (int i = 0; i < Pops; ++i) in[i] = bottom[i];
        effect(in, out);
        for (int i = 0; i < Pushes; ++i) bottom[i] = out[i];
        s.top += grows;
        return;
    }
    for (int i = Pops - 1; i >= 0; --i) in[i] = pop(s);
    effect(in, out);
    for (int i = 0; i < Pushes; ++i) push(s, out[i]);
}

template <typename P>
ZELK_INLINE void apply_plain(loop_state& s) {
    apply<P::pops, P::pushes>(s, P::effect);
}

ZELK_INLINE void set_delta(loop_state& s, plain::delta d) {
    s.dx = d.dx;
    s.dy = d.dy;
}

ZELK_INLINE void jump(loop_state& s, cell n) {
    s.x = plain::jumped(s.x, s.dx, n);
    s.y = plain::jumped(s.y, s.dy, n);
}

ZELK_INLINE void step(loop_state& s) { jump(s, 1); }

// Calls a handler (or any code that looks at the IP) with the IP up to date.
template <typename F>
ZELK_INLINE void with_ip(loop_state& s, ip* p, F f) {
    save(s, p);
    f();
    load(s, p);
}

// Where the coming move begins, kept in the IP for the general move to report should that move
// never end. It is kept only where a move that never ends can begin: at the start, and after a
// jump, a `#`, a `'` or an `s` (each steps over a cell), a `p`, a handler or the tracer. After any
// other instruction the IP stands where it was, on that instruction's cell, and its move comes
// round its line back to that cell.
ZELK_INLINE void keep_move_start(const loop_state& s, ip* p) {
    p->move_x = s.x;
    p->move_y = s.y;
}

// The move before each instruction, onto the cell `c`. Within the clip it is a step and an index,
// and it decides on each cell by the rule every move follows; with fast motion it passes runs of
// spaces there too. Whatever else a move meets (another block, the bounds, a `;` section, the
// marks of -F, a delta of (0,0) on a space, which never gets anywhere) goes to the general move.
// False when the IP halted there, stranded, or (bound by blocks, with none left) when its first
// step leaves the clip, with the step taken back.
template <bool B93, bool ByBlocks>
ZELK_INLINE bool move(loop_state& s, ip* p, bool pass_spaces_here, cell& c,
                      long long& blocks_left) {
    step(s);
    bool first_step = true;  // a bound by blocks stops a move only before it begins
    for (;;) {
        if (!in_clip(s.clip, s.x, s.y)) [[unlikely]] {
            if (p->halted) [[unlikely]] {  // by a store or a push of the last instruction
                jump(s, -1);
                save(s, p);
                return false;
            }
            if constexpr (ByBlocks) {
                if (first_step && blocks_left-- <= 0) {
                    jump(s, -1);
                    return false;
                }
            }
            s.clip = clip_at(p->space, s.x, s.y);
            if (!in_clip(s.clip, s.x, s.y)) {
                jump(s, -1);  // the general move takes the step again
                with_ip(s, p, [&] { c = ip_move(p, p->move_x, p->move_y); });
                s.clip = clip_after_general_move(p->space, s.x, s.y);
                return !p->halted;
            }
        }
        c = bfspace_dense_cell(s.clip.block, bfspace_cell_index(s.x, s.y));
        if (!ip_may_pass(c, B93)) [[likely]] {
            s.space_seen = 0;
            return true;
        }
        const ip_move_rule rule = ip_rule_for(c, s.stringmode, s.space_seen, B93);
        if (rule == ip_stops) return true;
        if (rule == ip_skips_section || !pass_spaces_here) {
            with_ip(s, p, [&] { c = ip_move_on(p, c, p->move_x, p->move_y); });
            s.clip = clip_after_general_move(p->space, s.x, s.y);
            return !p->halted;
        }
        if ((s.dx | s.dy) == 0) [[unlikely]] {
            with_ip(s, p, [&] { c = ip_move_on(p, c, p->move_x, p->move_y); });
            s.clip = clip_after_general_move(p->space, s.x, s.y);
            return !p->halted;
        }
        first_step = false;
        step(s);
    }
}

// The rare work of a tick, between the move and the execution: the breakpoint, the trace log's
// line, the debugger, the Befunge-93 bound warning and the tracer. False when the run must end now.
bool attend_tick(ip* p, bool watch_b93_bounds) {
    if (bpt && p->x == bx && p->y == by) trace = 1;
    if (trace_log && !tracelog_write(p)) return false;
    if (p->run->debug_tick) p->run->debug_tick(p);
    if (watch_b93_bounds && (p->x < 0 || p->y < 0 || p->x > 79 || p->y > 24))
        std::fprintf(stderr, "zelk warning: beyond Befunge-93-Space at (%ld,%ld)\n",
                     static_cast<long>(p->x), static_cast<long>(p->y));
    if (trace) perform_trace(p);
    return !p->halted;
}

// Before the arithmetic instruction c, under -w with 32-bit cells: names its result when it wraps
// around, the first time in the run. The operands are read where they lie (0 where the TOSS has
// none), the IP's state left in the loop.
ZELK_INLINE void watch_arithmetic(const loop_state& s, ip* p, cell c) {
    run_record* run = p->run;
    if (run->overflow_named) return;
    const cell b = s.top >= 0 ? s.cells[s.top] : 0, a = s.top >= 1 ? s.cells[s.top - 1] : 0;
    if (plain::wraps(c, a, b)) [[unlikely]]
        fi_name_overflow(run, c, {s.x, s.y}, a, b);
}

// How a tick ended: it ran inline, or through a handler; the IP's record is up to date and the
// loop must stop (the IP halted, split, or a tool ended the run), or a handler made the IP
// unusual (ip::unusual), which the loop leaves to unusual_tick; or, bound by blocks, the move
// was not taken.
enum class tick_end { ran, ran_handler, ended, became_unusual, not_taken };

// What every tick of a run of the loop reads.
struct loop_setting {
    bfspace* space;
    bool watch_b93_bounds;
    bool pass_spaces_here;  // -F writes a mark for each space: ip_move does
    bool watch_arithmetic;  // -w with 32-bit cells: each arithmetic result, for the overflow hint
};

template <loop_looks Looks>
loop_setting setting_for(bfspace* space, bool befunge93) {
    const bool watch_arithmetic = Looks == loop_looks::at_arithmetic ||
                                  (Looks == loop_looks::at_every_tick && fi_watches_overflow());
    return {space, befunge93 && warn, !befunge93 && fast, watch_arithmetic};
}

// One tick: move, fetch, execute, on the loop's state. The instructions no fingerprint can
// rebind are done here; every other cell goes to the dispatch table (or fi_unimp). Looks: what
// the run looks at besides (zelk_loop.h); a run that looks at nothing has no check for it at all.
template <bool B93, loop_looks Looks, bool ByBlocks>
ZELK_INLINE tick_end run_tick(loop_state& s, ip* p, const loop_setting& set,
                              long long& blocks_left) {
    constexpr bool Attended = Looks == loop_looks::at_every_tick;
    bfspace* const space = set.space;
    const auto& table = B93 ? b93instable : instable;
    cell c = 0;
    if (!move<B93, ByBlocks>(s, p, set.pass_spaces_here, c, blocks_left)) [[unlikely]]
        return p->halted ? tick_end::ended : tick_end::not_taken;

    if constexpr (Attended) {
        p->instr = c;
        bool go_on;
        with_ip(s, p, [&] { go_on = attend_tick(p, set.watch_b93_bounds); });
        if (!go_on) return tick_end::ended;
        keep_move_start(s, p);
    }

    if (s.stringmode) {
        if (c == '"')
            s.stringmode = 0;
        else
            push(s, c);
        return tick_end::ran;
    }
    if (!cell_printable(c) || (B93 && !b93instructions[c - 32])) [[unlikely]] {
        p->instr = c;
        with_ip(s, p, [&] { fi_dispatch(p, table); });
        keep_move_start(s, p);
        return tick_end::ran_handler;
    }
    switch (c) {
        case ' ': break;  // stopped on only under -93
#define CONSTANT_CASE(context, character, value) \
    case character:                              \
        apply_plain<plain::constant<value>>(s);  \
        break;
#define BINARY_CASE(context, character, name, function)                  \
    case character:                                                      \
        if constexpr (Looks != loop_looks::at_nothing)                   \
            if (set.watch_arithmetic) watch_arithmetic(s, p, character); \
        apply_plain<plain::name>(s);                                     \
        break;
#define STACK_CASE(context, character, name) \
    case character:                          \
        apply_plain<plain::name>(s);         \
        break;
#define TURN_CASE(context, character) \
    case character: set_delta(s, plain::turned(character, {s.dx, s.dy})); break;
            FI_CONSTANT_INSTRUCTIONS(CONSTANT_CASE, _)
            FI_BINARY_INSTRUCTIONS(BINARY_CASE, _)
            FI_STACK_INSTRUCTIONS(STACK_CASE, _)
            FI_TURN_INSTRUCTIONS(TURN_CASE, _)
#undef CONSTANT_CASE
#undef BINARY_CASE
#undef STACK_CASE
#undef TURN_CASE
        case '_': set_delta(s, plain::branched('_', pop(s))); break;
        case '|': set_delta(s, plain::branched('|', pop(s))); break;
        case 'w': {
            const cell b = pop(s), a = pop(s);
            set_delta(s, plain::after_comparison(plain::compared(a, b), {s.dx, s.dy}));
            break;
        }
        case '#':
            step(s);
            if constexpr (B93) ip_keep_on_torus(s.x, s.y);
            keep_move_start(s, p);
            break;
        case 'j':
            jump(s, pop(s));
            keep_move_start(s, p);
            break;
        case 'z': break;
        case '"': s.stringmode = 1; break;
        case '\'': {  // pushes before the step, so that a warning names the '
            const fi_coordinates quoted = fi_quoted_at(s.x, s.y, s.dx, s.dy);
            push(s, bfspace_fetch(space, quoted.x, quoted.y));
            step(s);
            keep_move_start(s, p);
            break;
        }
        case 's':
            step(s);
            if (!fi_store_at(p, s.x, s.y, pop(s))) [[unlikely]]
                stop_at_next_move(s);
            keep_move_start(s, p);
            break;
        case 'g':
            if (B93 && torus) [[unlikely]]
                goto by_the_table;  // whose `g` knows the torus
            apply<fi_get_cell::pops, fi_get_cell::pushes>(
                s, [&](const cell* in, cell* out) { fi_get_cell::effect(p, in, out); });
            break;
        case 'p': {
            if (B93 && torus) [[unlikely]]
                goto by_the_table;  // whose `p` knows the torus
            cell in[fi_put_cell::pops];
            fi_pop_operands<fi_put_cell>(in, [&] { return pop(s); });
            if (!fi_put_cell::effect(p, in)) [[unlikely]]
                stop_at_next_move(s);
            keep_move_start(s, p);
            break;
        }
        default:
        by_the_table:
            p->instr = c;
            with_ip(s, p, [&] { table[c - 32](p); });
            if (p->halted) return tick_end::ended;
            keep_move_start(s, p);
            if (p->unusual) [[unlikely]]
                return tick_end::became_unusual;
            return tick_end::ran_handler;
    }
    return tick_end::ran;
}

// Runs one IP tick after tick within the budget. ByTicks and ByBlocks: the budget bounds the run
// by ticks, by blocks.
template <bool B93, loop_looks Looks, bool ByTicks, bool ByBlocks>
loop_budget run_loop(ip* p, const loop_budget budget) {
    long long ticks_left = budget.ticks, blocks_left = budget.blocks;
    const loop_setting set = setting_for<Looks>(p->space, B93);
    loop_state s;
    s.owner = p;
    load(s, p);
    s.clip = no_clip;
    keep_move_start(s, p);
    for (;;) {
        if constexpr (ByTicks) {
            if (ticks_left <= 0) break;
            --ticks_left;
        }
        const tick_end end = run_tick<B93, Looks, ByBlocks>(s, p, set, blocks_left);
        if (end == tick_end::ran || end == tick_end::ran_handler) [[likely]]
            continue;
        if (end == tick_end::ended || end == tick_end::became_unusual)
            return {ticks_left, blocks_left};
        if constexpr (ByTicks) ++ticks_left;  // the tick is not taken
        break;
    }
    save(s, p);
    return {ticks_left, blocks_left};
}

// A tick of an IP with a remap or a mode on (ip::unusual), on its record: the general move, then
// the cell through fi_execute_unusual, every instruction by the table (string mode's pushes by
// ip_push), since the loop's inline instructions know neither remaps nor modes. Out of the loop,
// so that the ticks of every other IP are as they were. False when the IP halted or split, or a
// tool ended the run.
bool unusual_tick(ip* p, bool attended) {
    const cell c = ip_move(p);
    if (p->halted) return false;
    p->instr = c;
    if (attended && !attend_tick(p, b93 && warn)) return false;
    if (p->stringmode) {
        if (c == '"')
            p->stringmode = 0;
        else
            ip_push(p, c);
    } else {
        fi_execute_unusual(p, b93 ? b93instable : instable);
    }
    p->move_x = p->x;
    p->move_y = p->y;
    return !p->halted;
}

// The IP's ticks while it is unusual, within the budget of ticks (a bound by blocks does not
// count them).
loop_budget run_unusual(ip* p, loop_budget budget, loop_looks looks) {
    const bool attended = looks == loop_looks::at_every_tick;
    while (p->unusual) {
        if (budget.ticks != loop_unbounded) {
            if (budget.ticks <= 0) break;
            --budget.ticks;
        }
        if (!unusual_tick(p, attended)) break;
    }
    return budget;
}

template <bool B93, loop_looks Looks>
loop_budget run_bounded_loop(ip* p, loop_budget budget) {
    const bool by_ticks = budget.ticks != loop_unbounded;
    const bool by_blocks = budget.blocks != loop_unbounded;
    if (by_ticks)
        return by_blocks ? run_loop<B93, Looks, true, true>(p, budget)
                         : run_loop<B93, Looks, true, false>(p, budget);
    return by_blocks ? run_loop<B93, Looks, false, true>(p, budget)
                     : run_loop<B93, Looks, false, false>(p, budget);
}

template <bool B93>
loop_budget run_looking(ip* p, loop_budget budget, loop_looks looks) {
    switch (looks) {
        case loop_looks::at_nothing:
            return run_bounded_loop<B93, loop_looks::at_nothing>(p, budget);
        case loop_looks::at_arithmetic:
            return run_bounded_loop<B93, loop_looks::at_arithmetic>(p, budget);
        default: return run_bounded_loop<B93, loop_looks::at_every_tick>(p, budget);
    }
}

}  // namespace

// The general loop's state of every IP of a split run, in the order of the list (run_record::ips).
// Between two ticks an IP's state is in its entry, and its record is up to date only where it
// says so (`records_current`): every tick of an attended run writes the state back, so that the
// tools see every IP as it is, and otherwise nothing does until the run leaves the loop or
// loop_bring_records_up_to_date asks.
struct together_states {
    std::vector<loop_state> states;
    bool records_current = true;
    bool records_taken_up = false;  // the records may have changed: the states are read again
};

namespace {

// An IP's state as it joins the loop. Its move start is kept from then on as the single loop
// keeps it, each IP in its own record.
loop_state state_of(ip* p) {
    loop_state s;
    s.owner = p;
    load(s, p);
    s.clip = no_clip;
    keep_move_start(s, p);
    return s;
}

void save_all(together_states& t) {
    for (const loop_state& s : t.states) save(s, s.owner);
    t.records_current = true;
}

// The IPs a `t` of the IP at `at` split off join the list just before it, each to run first in the
// next tick; the walk goes on after the IP.
void take_up_split(run_record* run, together_states& t, std::size_t& at) {
    ip* const parent = run->ips[at];
    parent->halted = 0;
    const std::size_t count = run->split_off.size();
    const auto where = static_cast<std::ptrdiff_t>(at);
    run->ips.insert(run->ips.begin() + where, run->split_off.begin(), run->split_off.end());
    std::vector<loop_state> fresh;
    for (ip* child : run->split_off) fresh.push_back(state_of(child));
    t.states.insert(t.states.begin() + where, fresh.begin(), fresh.end());
    run->split_off.clear();
    at += count + 1;
}

// Whether the IP that halted ends the whole run with it: by `q`, stranded, or at the memory limit.
bool ends_the_run(const ip* p) { return p->run->quit || p->stranded || p->run->memory.reached; }

// The IP at `at` has ended: it leaves the list, and the IP after it runs next. The run releases
// it, unless it is the last IP (whose end is the run's, to be reported) or the first (its
// starter's).
void drop_ended(run_record* run, together_states& t, std::size_t at) {
    ip* const ended = run->ips[at];
    const auto where = static_cast<std::ptrdiff_t>(at);
    run->ips.erase(run->ips.begin() + where);
    t.states.erase(t.states.begin() + where);
    if (run->ips.empty()) return;
    auto& owned = run->split_ips;
    const auto owner = std::find_if(owned.begin(), owned.end(),
                                    [&](const owned_ip& o) { return o.get() == ended; });
    if (owner == owned.end()) return;
    std::swap(*owner, owned.back());
    owned.pop_back();
}

// Every tick walks the list and runs one tick of each IP on its own state. Each IP keeps its
// state, its clip included, from one tick to its next, so that passing from one IP to the next
// costs a pointer; under attendance every tick also writes its IP's record.
template <bool B93, loop_looks Looks, bool Counted>
together_end run_together(run_record* run, long long ticks) {
    constexpr bool Attended = Looks == loop_looks::at_every_tick;
    // The usual IPs' space: an IP in another universe (MVRS) is unusual.
    const loop_setting set = setting_for<Looks>(run_home_space(*run, run->ips.front()->space), B93);
    together_states t;
    t.records_current = Attended;
    for (ip* p : run->ips) t.states.push_back(state_of(p));
    run->together = &t;
    long long no_bound_by_blocks = loop_unbounded;
    const auto leave = [&](ip* last) {
        save_all(t);
        run->together = nullptr;
        return together_end{last, ticks};
    };
    // Whether an IP of the list may be unusual: only a handler makes one so, so the walk looks
    // again only after a handler has run.
    const auto any_unusual = [&] {
        return std::any_of(run->ips.begin(), run->ips.end(),
                           [](const ip* p) { return p->unusual; });
    };
    bool unusual_ips = any_unusual();
    for (;;) {
        // The list changes only where a tick does not simply run: there the walk looks again.
        loop_state* states = t.states.data();
        loop_state* walk = states;
        loop_state* past = states + t.states.size();
        while (walk != past) {
            loop_state& s = *walk;
            ip* const p = s.owner;
            if constexpr (Counted) {
                if (ticks <= 0) return leave(p);
                --ticks;
            }
            tick_end end;
            if (unusual_ips && p->unusual) [[unlikely]] {
                save(s, p);
                end = unusual_tick(p, Attended) ? tick_end::ran_handler : tick_end::ended;
                load(s, p);
                s.clip = no_clip;  // it may have moved into another universe and back
            } else {
                end = run_tick<B93, Looks, false>(s, p, set, no_bound_by_blocks);
            }
            if (end == tick_end::ran) [[likely]] {
                if constexpr (Attended) save(s, p);
                ++walk;
                continue;
            }
            // Only a handler, or a tool in an attended tick, can have looked at the other IPs.
            if (t.records_taken_up) [[unlikely]] {
                t.records_taken_up = false;
                t.records_current = Attended;
                for (loop_state& each : t.states) load(each, each.owner);
            }
            if (end == tick_end::ran_handler || end == tick_end::became_unusual) {
                if constexpr (Attended) save(s, p);
                unusual_ips = any_unusual();
                ++walk;
                continue;
            }
            auto at = static_cast<std::size_t>(walk - states);
            if (p->halted == ip_split_off) {
                take_up_split(run, t, at);
            } else if (!p->halted || ends_the_run(p)) {
                return leave(p);  // a tool ended the run, or the IP's end is the run's
            } else {
                drop_ended(run, t, at);
                if (run->ips.empty()) return leave(p);
            }
            states = t.states.data();
            walk = states + at;
            past = states + t.states.size();
            unusual_ips = any_unusual();
        }
        if (t.states.size() == 1) {
            ip* const last = run->ips.front();
            const together_end end = leave(last);
            run->ips.clear();
            return end;
        }
    }
}

template <bool B93, loop_looks Looks>
together_end run_together_counting(run_record* run, long long ticks) {
    return ticks == loop_unbounded ? run_together<B93, Looks, false>(run, ticks)
                                   : run_together<B93, Looks, true>(run, ticks);
}

template <bool B93>
together_end run_together_looking(run_record* run, long long ticks, loop_looks looks) {
    switch (looks) {
        case loop_looks::at_nothing:
            return run_together_counting<B93, loop_looks::at_nothing>(run, ticks);
        case loop_looks::at_arithmetic:
            return run_together_counting<B93, loop_looks::at_arithmetic>(run, ticks);
        default: return run_together_counting<B93, loop_looks::at_every_tick>(run, ticks);
    }
}

}  // namespace

// The IP whose tick it is, the caller, has its record up to date already (a handler runs with it
// so), and its state is out of date until the handler returns: it is left alone.
void loop_bring_records_up_to_date(ip* caller) {
    together_states* t = caller->run->together;
    if (!t || t->records_current) return;
    for (const loop_state& s : t->states)
        if (s.owner != caller) save(s, s.owner);
    t->records_current = true;
    t->records_taken_up = true;
}

together_end loop_run_together(run_record* run, long long ticks, loop_looks looks) {
    return b93 ? run_together_looking<true>(run, ticks, looks)
               : run_together_looking<false>(run, ticks, looks);
}

// An unusual IP runs tick by tick through unusual_tick, and the loop takes it up again once it
// is usual.
loop_budget loop_run(ip* p, loop_budget budget, loop_looks looks) {
    for (;;) {
        if (p->unusual) [[unlikely]] {
            budget = run_unusual(p, budget, looks);
            if (p->unusual || p->halted) return budget;
        }
        budget = b93 ? run_looking<true>(p, budget, looks) : run_looking<false>(p, budget, looks);
        if (!p->unusual || p->halted) return budget;
    }
}

}  // namespace ZELK_CELL_NAMESPACE
