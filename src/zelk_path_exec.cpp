// Running compiled paths.
//
// Every instruction that a path does not do itself calls its handler through the dispatch
// tables with the IP written back first, as the general loop calls it; when a handler leaves the
// IP elsewhere than the path expects (moved, turned, halted, in string mode) or drops the path, the
// path is left there. Each operation keeps the bounded stack's rules: its fast form only when the
// TOSS holds the operands and has room for every push, else the general stack functions one by one,
// or, for operations that stand for several instructions, the general loop runs those.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <tuple>
#include <utility>

#include "bf98spc.h"
#include "f98i.h"
#include "f98i_plain.h"
#include "f98i_stackstack.h"
#include "f98ip.h"
#include "flags.h"
#include "zelk_path_engine.h"

inline namespace ZELK_CELL_NAMESPACE {

// The helpers of the fast forms are inlined whatever the compiler's estimate: they are a few
// instructions on the locals of engine::execute, and a call would put those in memory.
#define ZELK_PATH_INLINE [[gnu::always_inline]] inline
// The bodies of the operations that are large and seldom hot (`k`'s loops, the stack-stack
// moves) are kept out of engine::execute, and take what they need and return what changed by
// value: inlined, or handed a reference to one of its locals, they would crowd the registers of
// the whole run loop, and the compiler would keep the TOSS's top and its index in memory in every
// operation.
// Their labels keep no alignment: the file's 32-byte alignment of labels is for the threaded
// code, and in these functions each label reached by falling through would run its padding.
#if defined(__GNUC__) && !defined(__clang__)
#define ZELK_PATH_OUT_OF_LINE [[gnu::noinline, gnu::optimize("align-labels=1")]]
#else
#define ZELK_PATH_OUT_OF_LINE [[gnu::noinline]]
#endif

namespace zelk_path_engine {
namespace {

// The instruction of row I of FI_BINARY_INSTRUCTIONS, and of FI_STACK_INSTRUCTIONS.
#define PATH_BINARY_TYPE(context, character, name, function) plain::name,
using binary_types = std::tuple<FI_BINARY_INSTRUCTIONS(PATH_BINARY_TYPE, _) void>;
#undef PATH_BINARY_TYPE
#define PATH_STACK_TYPE(context, character, name) plain::name,
using stack_types = std::tuple<FI_STACK_INSTRUCTIONS(PATH_STACK_TYPE, _) void>;
#undef PATH_STACK_TYPE

// What the parts of an operation read besides the stack.
struct part_context {
    const op* o;
    cell fetched;  // the cell at the operation's constant coordinates, when a part pushes it
    const ip* p;
};

template <typename P>
ZELK_PATH_INLINE void apply_in_place(cell* at) {
    cell in[P::pops + 1], out[P::pushes + 1];
    for (int i = 0; i < P::pops; ++i) in[i] = at[i];
    P::effect(in, out);
    for (int i = 0; i < P::pushes; ++i) at[i] = out[i];
}

// Runs part I of K and those after it on the window `w`, whose first `Depth` cells are the
// stack's top as it stands before part I.
template <op_kind K, int I, int Depth>
ZELK_PATH_INLINE void run_parts(cell* w, const part_context& x) {
    constexpr op_shape shape = shape_of(K);
    if constexpr (I < shape.count) {
        constexpr part now = shape.parts[I];
        cell* at = w + Depth - part_pops(now);
        if constexpr (now == part::operand_a)
            at[0] = x.o->a;
        else if constexpr (now == part::operand_c)
            at[0] = x.o->c;
        else if constexpr (now == part::fetched)
            at[0] = x.fetched;
        else if constexpr (now == part::binary)
            apply_in_place<std::tuple_element_t<binary_row(K), binary_types>>(at);
        else if constexpr (now == part::add)
            apply_in_place<plain::add>(at);
        else if constexpr (now == part::get)
            fi_get_cell::effect(x.p, at, at);
        else
            apply_in_place<std::tuple_element_t<stack_row(now), stack_types>>(at);
        run_parts<K, I + 1, Depth - part_pops(now) + part_pushes(now)>(w, x);
    }
}

template <op_kind K>
constexpr bool has_part(part wanted) {
    constexpr op_shape shape = shape_of(K);
    for (int i = 0; i < shape.count; ++i)
        if (shape.parts[i] == wanted) return true;
    return false;
}

// Whether the fast form of K may run: the TOSS holds the cells its parts take, and has room for
// what they push beyond them (for operands pushed, as much as their instructions needed).
template <op_kind K>
ZELK_PATH_INLINE bool fits(std::int32_t top, std::int32_t highest, const op* o) {
    constexpr op_shape shape = shape_of(K);
    constexpr int needs = shape_needs(shape), peak = shape_peak(shape);
    bool fit = needs == 0 || top + 1 >= needs;
    if constexpr (has_own_room(shape))
        fit = fit && top + o->room <= highest;
    else if constexpr (peak > 0)
        fit = fit && top + peak <= highest;
    return fit;
}

// The fast form of K: its parts on a window of the stack's top (the top itself in `tos`), written
// back as one change of the stack. For a shape that then pops, returns the cell popped.
template <op_kind K>
ZELK_PATH_INLINE cell run_fast(cell* cells, std::int32_t& top, cell& tos, const part_context& x) {
    constexpr op_shape shape = shape_of(K);
    constexpr int needs = shape_needs(shape);
    constexpr int after_parts = needs + shape_net(shape);
    cell w[needs + shape_peak(shape) + 1];
    // The window's cell i stands at top - needs + 1 + i, addressed from the top's slot.
    cell* const at_top = cells + top;
    if constexpr (needs == 0) {
        *at_top = tos;  // the old top stays below what the parts push
    } else {
        for (int i = 0; i < needs - 1; ++i) w[i] = at_top[i - needs + 1];
        w[needs - 1] = tos;
    }
    run_parts<K, 0, needs>(w, x);
    constexpr int left = shape.then_pops ? after_parts - 1 : after_parts;
    const cell popped = shape.then_pops ? w[after_parts - 1] : 0;
    for (int i = 0; i + 1 < left; ++i) at_top[i - needs + 1] = w[i];
    tos = left > 0 ? w[left - 1] : at_top[left - needs];
    top += left - needs;
    return popped;
}

// ---- `k` and the stack stack ----------------------------------------------------------------

// Whether `n` runs (n > 0) of the plain instruction `repeated` on a TOSS of `depth` cells that
// holds at most `capacity` each find their operands and room for their pushes.
bool repeats_fit(const plain::instruction& repeated, std::int64_t depth, std::int64_t capacity,
                 cell n) {
    const std::int64_t grows = repeated.pushes - repeated.pops;
    if (grows >= 0) return depth >= repeated.pops && depth + n * grows <= capacity;
    return depth + (n - 1) * grows >= repeated.pops;
}

// Runs P n times on the cells of a TOSS whose top element is at `top`, in memory, and returns
// where its top element is then.
template <typename P>
std::int32_t repeat_plain(cell* cells, std::int32_t top, cell n) {
    for (cell i = 0; i < n; ++i) {
        apply_in_place<P>(cells + top + 1 - P::pops);
        top += P::pushes - P::pops;
    }
    return top;
}

// The same for the plain instruction of the character c.
ZELK_PATH_OUT_OF_LINE std::int32_t repeat_in_place(cell c, cell* cells, std::int32_t top, cell n) {
    switch (c) {
// clang-format off
#define REPEAT_CONSTANT(context, character, value) \
    case character: return repeat_plain<plain::constant<value>>(cells, top, n);
#define REPEAT_BINARY(context, character, name, function) \
    case character: return repeat_plain<plain::name>(cells, top, n);
#define REPEAT_STACK(context, character, name) \
    case character: return repeat_plain<plain::name>(cells, top, n);
        // clang-format on
        FI_CONSTANT_INSTRUCTIONS(REPEAT_CONSTANT, _)
        FI_BINARY_INSTRUCTIONS(REPEAT_BINARY, _)
        FI_STACK_INSTRUCTIONS(REPEAT_STACK, _)
#undef REPEAT_CONSTANT
#undef REPEAT_BINARY
#undef REPEAT_STACK
        default: return top;  // not reached: only plain instructions are repeated by a path
    }
}

stack* stack_below(ip* p, int depth) {
    return reinterpret_cast<stack*>(p->stackstack.base) + p->stackstack.top - depth;
}
cell* cells_of(stack* s) { return reinterpret_cast<cell*>(s->base); }

// Cell by cell: the blocks moved are a few cells, for which a call of memcpy costs more.
void copy_cells(cell* to, const cell* from, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) to[i] = from[i];
}

// `{`, `}` and `u` (f98i_stackstack.h) on stacks in memory, spilled, where the test of fits_begin,
// fits_end or fits_under has found that no stack needs to grow, drop a cell, make up a zero or
// be allocated. The tops and the cells of the TOSS and the SOSS, and whether there is a SOSS, are
// kept in locals while it works, and `store` writes the tops back: a cell stored may alias any
// 32-bit field of the IP or of a stack record, so that the compiler would read those again after
// every cell stored, and each push and pop would wait for the store of the one before.
struct stacks_in_place {
    ip* p;
    stack* toss_record;
    bool has_soss;
    std::int32_t tops[2];  // of the TOSS and the SOSS; the SOSS's -1 when there is none
    cell* cells[2];        // of the TOSS and the SOSS; the SOSS's null when there is none

    explicit stacks_in_place(ip* owner)
        : p(owner), toss_record(stack_below(owner, 0)), has_soss(owner->stackstack.top >= 1) {
        tops[stackstack::toss] = toss_record->top;
        cells[stackstack::toss] = cells_of(toss_record);
        load_soss();
    }
    void load_soss() {
        tops[stackstack::soss] = has_soss ? toss_record[-1].top : -1;
        cells[stackstack::soss] = has_soss ? cells_of(toss_record - 1) : nullptr;
    }
    void store() const {
        toss_record->top = tops[stackstack::toss];
        if (has_soss) toss_record[-1].top = tops[stackstack::soss];
    }

    bool add_stack() {
        store();
        ++toss_record;
        ++p->stackstack.top;
        has_soss = true;
        tops[stackstack::soss] = tops[stackstack::toss];
        cells[stackstack::soss] = cells[stackstack::toss];
        tops[stackstack::toss] = -1;
        cells[stackstack::toss] = cells_of(toss_record);
        return true;
    }
    void drop_stack() {
        store();
        --toss_record;
        has_soss = --p->stackstack.top >= 1;
        tops[stackstack::toss] = tops[stackstack::soss];
        cells[stackstack::toss] = cells[stackstack::soss];
        load_soss();
    }
    std::int64_t held(int depth) const { return tops[depth] + 1; }
    cell pop(int depth) { return cells[depth][tops[depth]--]; }
    void push(int depth, cell v) { cells[depth][++tops[depth]] = v; }
    void push_zeros(int depth, std::int64_t count) {
        for (; count > 0; --count) push(depth, 0);
    }
    void transfer(cell n) {
        const int from = n > 0 ? stackstack::soss : stackstack::toss;
        const int to = n > 0 ? stackstack::toss : stackstack::soss;
        const std::int32_t moved = static_cast<std::int32_t>(cell_magnitude(n));
        copy_cells(cells[to] + tops[to] + 1, cells[from] + tops[from] + 1 - moved, moved);
        tops[to] += moved;
        tops[from] -= moved;
    }
    void drop(int depth, std::int64_t count) { tops[depth] -= static_cast<std::int32_t>(count); }
};

// Whether `{`, `}` and `u` with the count n (of at most most_compiled_block_cells) can be done
// in place: the instruction does not reflect, and no stack needs to grow, drop a cell, make up a
// zero or be allocated.
bool fits_begin(const ip* p, cell n) {
    const stack& stacks = p->stackstack;
    if (stacks.top >= stacks.capacity - 1) return false;
    const stack* outer = reinterpret_cast<const stack*>(stacks.base) + stacks.top;
    const stack* inner = outer + 1;
    if (!inner->base) return false;
    const std::int64_t held = stack_measure(outer);
    const std::int64_t moved = n > 0 ? n : 0, zeros = n < 0 ? -std::int64_t{n} : 0;
    return moved <= held && moved <= inner->capacity && held - moved + zeros + 2 <= outer->capacity;
}
bool fits_end(ip* p, cell n) {
    if (p->stackstack.top < 1) return false;
    const stack* inner = stack_below(p, 0);
    const stack* outer = stack_below(p, 1);
    const std::int64_t held = stack_measure(inner), below = stack_measure(outer) - 2;
    return below >= 0 && (n <= 0 || (n <= held && below + n <= outer->capacity));
}
bool fits_under(ip* p, cell n) {
    if (p->stackstack.top < 1) return false;
    const stack* from = stack_below(p, n > 0 ? stackstack::soss : stackstack::toss);
    const stack* to = stack_below(p, n > 0 ? stackstack::toss : stackstack::soss);
    const std::int64_t moved = cell_magnitude(n);
    return moved <= stack_measure(from) && stack_measure(to) + moved <= to->capacity;
}

// `{`, `}` and `u` in place where they fit; otherwise they change nothing and return false.
// `{` has a form of its own for a negative count, which pushes zeros, so that the common one
// calls nothing (the zeros' loop becomes a call of memset) and keeps more of its work in the
// registers a call may clobber.
template <bool Zeros>
ZELK_PATH_OUT_OF_LINE bool begin_block_as(ip* p, cell n, cell offx, cell offy) {
    if ((n < 0) != Zeros) __builtin_unreachable();
    if (!fits_begin(p, n)) return false;
    stacks_in_place stacks(p);
    stackstack::begin_block(stacks, p, n, offx, offy);
    stacks.store();
    return true;
}
bool begin_block(ip* p, cell n, cell offx, cell offy) {
    return n < 0 ? begin_block_as<true>(p, n, offx, offy) : begin_block_as<false>(p, n, offx, offy);
}
ZELK_PATH_OUT_OF_LINE bool end_block(ip* p, cell n) {
    if (!fits_end(p, n)) return false;
    stacks_in_place stacks(p);
    stackstack::end_block(stacks, p, n);
    stacks.store();
    return true;
}
ZELK_PATH_OUT_OF_LINE bool under(ip* p, cell n) {
    if (!fits_under(p, n)) return false;
    stacks_in_place stacks(p);
    stackstack::under(stacks, n);
    stacks.store();
    return true;
}

template <bool Counting>
void count_ticks(long long& counted, std::uint32_t n) {
    if constexpr (Counting) counted += n;
}

// Gives the operations of `compiled` and the stubs of its exits their code in engine::execute.
// With machine code in use, the first operation's code is the entry that counts the path's
// entries and then runs its machine code.
void make_ready(path* compiled, const void* const* labels, const void* stub_code,
                const void* native_entry_code) {
    for (op& each : compiled->ops) each.code = labels[each.kind];
    if (native_entry_code && !compiled->native_tried) compiled->ops[0].code = native_entry_code;
    for (path_exit& way : compiled->exits) way.stub.code = stub_code;
    compiled->ready = true;
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

// Runs paths from `first`, on from path to path through their linked exits, until an exit
// leads where no path is ready to run (or, counting ticks, to a path that does not fit in what
// is left of `budget`), or a handler or a store ends the path. The IP is up to date when it
// returns.
//
// The TOSS's top element is kept in `tos`: while the TOSS is not empty its slot in memory is
// out of date, and SPILL brings it up to date before anything else looks at the stack. `tos`
// moves to and from the slot at `top` without a test of emptiness: when the TOSS is empty that
// slot is the guard element below the bottom, and what `tos` holds then is never used.
template <bool Counting>
run_result engine::execute(path* first, long long budget) {
    static const void* const labels[] = {
#define PATH_OP_LABEL(name) &&do_##name,
#define PATH_OP_MEMBER_LABEL(family, character, name, function) &&do_##family##_##name,
#define PATH_OP_FAMILY_LABELS(family) FI_BINARY_INSTRUCTIONS(PATH_OP_MEMBER_LABEL, family)
        PATH_OPERATIONS(PATH_OP_LABEL, PATH_OP_FAMILY_LABELS)
#undef PATH_OP_LABEL
#undef PATH_OP_MEMBER_LABEL
#undef PATH_OP_FAMILY_LABELS
    };
    static_assert(std::size(labels) == op_kind_count, "a label for every operation kind");
    const void* const native_entry_code =
        use_native_code && native_available() ? &&do_native_entry : nullptr;
    if (!first->ready) make_ready(first, labels, &&do_stub, native_entry_code);
    run_result result;
    const op* o = first->ops.data();
    stack* toss;
    cell* cells;
    cell tos = 0;
    std::int32_t top, highest;

    // The stack's fast state lives in these locals, and the steps below on it are macros rather
    // than lambdas: captured by reference, the locals would be kept in memory, not registers.
#define RELOAD()                                     \
    do {                                             \
        toss = ip_stack(p);                          \
        cells = reinterpret_cast<cell*>(toss->base); \
        top = toss->top;                             \
        highest = toss->capacity - 1;                \
        tos = cells[top];                            \
        no_offset = (p->offx | p->offy) == 0;        \
    } while (0)
#define SPILL()           \
    do {                  \
        cells[top] = tos; \
        toss->top = top;  \
    } while (0)
    // The general stack functions, for every case the fast forms do not cover.
    // A push may find the TOSS full and grow it, or report the drop with the IP's position: the
    // IP stands on the operation's instruction, an operation of one instruction, for it. A push
    // beyond the memory limit halts the IP there, and the run ends.
#define SLOW_PUSH(v)                 \
    do {                             \
        const cell pushed_ = (v);    \
        p->x = o->x;                 \
        p->y = o->y;                 \
        p->dx = delta_of(o->dir).dx; \
        p->dy = delta_of(o->dir).dy; \
        SPILL();                     \
        ip_push(p, pushed_);         \
        RELOAD();                    \
        END_IF_HALTED();             \
    } while (0)
#define END_IF_HALTED()                                    \
    do {                                                   \
        if (p->halted) [[unlikely]] {                      \
            WRITE_BACK(o->x, o->y, o->dir);                \
            count_ticks<Counting>(result.ticks, o->ticks); \
            return result;                                 \
        }                                                  \
    } while (0)
#define SLOW_POP()                           \
    ({                                       \
        SPILL();                             \
        const cell slow_popped_ = ip_pop(p); \
        RELOAD();                            \
        slow_popped_;                        \
    })
    // The element below the top comes into `tos` once the top is gone.
#define DROP_TOP()          \
    do {                    \
        tos = cells[--top]; \
    } while (0)
#define POP()                       \
    ({                              \
        cell popped_;               \
        if (top < 0) [[unlikely]] { \
            popped_ = SLOW_POP();   \
        } else {                    \
            popped_ = tos;          \
            DROP_TOP();             \
        }                           \
        popped_;                    \
    })
#define PUSH(v)                         \
    do {                                \
        const cell value_ = (v);        \
        if (top < highest) [[likely]] { \
            cells[top] = tos;           \
            ++top;                      \
            tos = value_;               \
        } else {                        \
            SLOW_PUSH(value_);          \
        }                               \
    } while (0)
#define WRITE_BACK(wx, wy, wdir)   \
    do {                           \
        p->x = (wx);               \
        p->y = (wy);               \
        p->dx = delta_of(wdir).dx; \
        p->dy = delta_of(wdir).dy; \
        p->stringmode = 0;         \
        p->space_seen = 0;         \
        SPILL();                   \
    } while (0)
    // The cell of an operation with constant coordinates.
#define CELL_AT(c)                                                        \
    ((c)->block && no_offset ? bfspace_dense_cell((c)->block, (c)->index) \
                             : fi_get_at(p, (c)->a, (c)->b))

    // Stores v at an operation's constant coordinates; a store that drops the running path
    // ends the run here, with the IP written back past the store.
#define STORE_AT_CONSTANT_CELL(v)                                      \
    do {                                                               \
        if (o->block && no_offset && bfspace_fits_entry(v)) [[likely]] \
            bfspace_store_within(space, o->block, o->index, (v));      \
        else                                                           \
            fi_put_at(p, o->a, o->b, (v));                             \
        if (running_dropped) [[unlikely]] {                            \
            WRITE_BACK(o->x, o->y, o->dir);                            \
            count_ticks<Counting>(result.ticks, o->ticks);             \
            return result;                                             \
        }                                                              \
    } while (0)

    // Pops an instruction's `pops` operands into in[pops - 1] down to in[0], the deepest in in[0],
    // as fi_pop_operands does.
#define POP_OPERANDS(in, pops)                                   \
    do {                                                         \
        for (int i_ = (pops)-1; i_ >= 0; --i_) (in)[i_] = POP(); \
    } while (0)
    // The general stack functions for an instruction that pops `pops` cells and pushes `pushes`
    // computed by `effect`: the slow form of every operation of one instruction.
#define SLOW_EFFECT(pops, pushes, effect)                          \
    do {                                                           \
        cell in_[(pops) + 1], out_[(pushes) + 1];                  \
        POP_OPERANDS(in_, pops);                                   \
        effect(in_, out_);                                         \
        for (int i_ = 0; i_ < (pushes); ++i_) SLOW_PUSH(out_[i_]); \
    } while (0)
#define SLOW_PLAIN(P) SLOW_EFFECT(P::pops, P::pushes, P::effect)
    // The fast form of K, or else what `otherwise` says.
#define PARTS_OR(K, otherwise)                                                                 \
    do {                                                                                       \
        if (fits<K>(top, highest, o)) [[likely]]                                               \
            run_fast<K>(cells, top, tos, {o, has_part<K>(part::fetched) ? CELL_AT(o) : 0, p}); \
        else                                                                                   \
            otherwise;                                                                         \
    } while (0)
    // The same for an operation that then pops: `v` gets the cell popped.
#define PARTS_THEN_POP(K, v)                    \
    if (!fits<K>(top, highest, o)) [[unlikely]] \
        goto unfold;                            \
    const cell v = run_fast<K>(cells, top, tos, {o, has_part<K>(part::fetched) ? CELL_AT(o) : 0, p})

    running = first;
    running_dropped = false;
    RELOAD();

#define NEXT goto*(++o)->code
    // Takes exit `way` of the operation, on to what its link leads to, when that fits the budget.
#define TAKE(way)                                                                 \
    do {                                                                          \
        count_ticks<Counting>(result.ticks, o->ticks);                            \
        const path_exit& taken_ = o->out[way];                                    \
        if (Counting && result.ticks + taken_.next.ticks > budget) [[unlikely]] { \
            WRITE_BACK(taken_.stub.x, taken_.stub.y, taken_.stub.dir);            \
            return result;                                                        \
        }                                                                         \
        running = taken_.next.into;                                               \
        o = taken_.next.to;                                                       \
        goto * o->code;                                                           \
    } while (0)
    // A branch's exits: first the way for a popped cell that is not 0, then the way for 0. Each
    // way has its own jump, which the processor predicts.
#define BRANCH_ON(v) \
    do {             \
        if (v)       \
            TAKE(0); \
        else         \
            TAKE(1); \
    } while (0)
#define FAMILY_MEMBER(family, character) family_member(k_##family, plain::table[character].index)
    // Every member of every family: the fast form of its parts, or else, for an operation of one
    // instruction, that instruction by the general stack functions.
#define FAMILY_MEMBER_CODE(family, character, name, function)      \
    do_##family##_##name : {                                       \
        constexpr op_kind kind = FAMILY_MEMBER(family, character); \
        if constexpr (shape_of(kind).then_pops) {                  \
            PARTS_THEN_POP(kind, v);                               \
            BRANCH_ON(v);                                          \
        } else if constexpr (shape_of(kind).one_instruction) {     \
            PARTS_OR(kind, SLOW_PLAIN(plain::name));               \
        } else {                                                   \
            PARTS_OR(kind, goto unfold);                           \
        }                                                          \
        NEXT;                                                      \
    }
#define FAMILY_CODE(family) FI_BINARY_INSTRUCTIONS(FAMILY_MEMBER_CODE, family)
#define NOT_A_FAMILY(name)

    goto * o->code;

    PATH_OPERATIONS(NOT_A_FAMILY, FAMILY_CODE)

do_push:
    PARTS_OR(k_push, if (o->folded) goto unfold; else SLOW_PUSH(o->a));
    NEXT;
do_push_many : {
    const cell* from = running->data.data() + o->a;
    const std::int32_t n = o->b;
    if (top + static_cast<std::int64_t>(n) > highest) goto unfold;
    SPILL();
    std::memcpy(cells + top + 1, from, static_cast<std::size_t>(n) * sizeof(cell));
    top += n;
    tos = cells[top];
    NEXT;
}
#define STACK_CODE(context, character, name)                 \
    do_##name : PARTS_OR(k_##name, SLOW_PLAIN(plain::name)); \
    NEXT;
    FI_STACK_INSTRUCTIONS(STACK_CODE, _)
#undef STACK_CODE
do_clear:
    SPILL();
    ip_clearstack(p);
    RELOAD();
    NEXT;
do_get:
    PARTS_OR(k_get,
             SLOW_EFFECT(fi_get_cell::pops, fi_get_cell::pushes,
                         [&](const cell* in, cell* out) { fi_get_cell::effect(p, in, out); }));
    NEXT;
do_get_imm:
    PARTS_OR(k_get_imm, goto unfold);
    NEXT;
do_push_get_imm:
    PARTS_OR(k_push_get_imm, goto unfold);
    NEXT;
do_add_get:
    PARTS_OR(k_add_get, goto unfold);
    NEXT;
do_add_add:
    PARTS_OR(k_add_add, goto unfold);
    NEXT;
do_quote : {
    if (top >= highest) goto unfold;  // the push would be the `'`'s, not its cell's
    PUSH(o->block ? bfspace_dense_cell(o->block, o->index) : bfspace_fetch(space, o->a, o->b));
    NEXT;
}
do_rewritten : {
    // What the cell holds now: a plain instruction runs the code of its operation here, anything
    // else is left to the general loop. A constant, the common case, takes its value from a
    // table rather than from the switch: a loop that rewrites a digit it runs stores a different
    // one round by round, often one it has just computed, and an indirect jump on it would
    // mispredict every time.
    const cell c =
        o->block ? bfspace_dense_cell(o->block, o->index) : bfspace_fetch(space, o->a, o->b);
    if (befunge93 && cell_printable(c) && !b93instructions[c - 32]) goto unfold_one;
    if (static_cast<ucell>(c) < plain::constant_values.size() && plain::constant_values[c] >= 0)
        [[likely]] {
        PUSH(plain::constant_values[c]);
        NEXT;
    }
    switch (c) {
// clang-format off
#define REWRITTEN_BINARY(context, character, name, function) \
    case character: goto do_binary_##name;
#define REWRITTEN_STACK(context, character, name) \
    case character: goto do_##name;
        // clang-format on
        FI_BINARY_INSTRUCTIONS(REWRITTEN_BINARY, _)
        FI_STACK_INSTRUCTIONS(REWRITTEN_STACK, _)
#undef REWRITTEN_BINARY
#undef REWRITTEN_STACK
        default: goto unfold_one;
    }
}
do_put : {
    cell in[fi_put_cell::pops];
    POP_OPERANDS(in, fi_put_cell::pops);
    fi_put_cell::effect(p, in);
    if (running_dropped) [[unlikely]] {
        WRITE_BACK(o->x, o->y, o->dir);
        count_ticks<Counting>(result.ticks, o->ticks);
        return result;
    }
    NEXT;
}
do_put_imm : {
    PARTS_THEN_POP(k_put_imm, v);
    STORE_AT_CONSTANT_CELL(v);
    NEXT;
}
do_dup_put_imm : {
    PARTS_THEN_POP(k_dup_put_imm, v);
    STORE_AT_CONSTANT_CELL(v);
    NEXT;
}
do_call : {
    WRITE_BACK(o->x, o->y, o->dir);
    p->instr = o->a;
    fi_dispatch(p, befunge93 ? b93instable : instable);
    RELOAD();
    if (p->halted || running_dropped || p->x != o->x || p->y != o->y ||
        plain::delta{p->dx, p->dy} != delta_of(o->dir) || p->stringmode || p->space_seen ||
        p->unusual) [[unlikely]] {
        count_ticks<Counting>(result.ticks, o->ticks);
        return result;
    }
    NEXT;
}
    // `k`, `{`, `}` and `u`: their count's push needs its room, as it would have without them.
do_iterate : {
    if (top + o->room > highest) [[unlikely]]
        goto unfold;
    if (o->a > 0) {
        const plain::instruction& repeated = plain::table[o->c];
        if (!repeats_fit(repeated, top + 1, highest + 1, o->a)) [[unlikely]]
            goto unfold;
        cells[top] = tos;
        top = repeat_in_place(o->c, cells, top, o->a);
        tos = cells[top];
    }
    NEXT;
}
// A stack-stack instruction after its count: the general loop takes it whenever the move
// cannot be done in place. The stack's state is reloaded whether or not the move was done (when
// it was not, nothing changed), so that none of it is kept across the call.
#define STACK_STACK_MOVE(move)                    \
    do {                                          \
        if (top + o->room > highest) [[unlikely]] \
            goto unfold;                          \
        SPILL();                                  \
        const bool moved_ = (move);               \
        RELOAD();                                 \
        if (!moved_) [[unlikely]]                 \
            goto unfold;                          \
        NEXT;                                     \
    } while (0)
do_begin_block:
    STACK_STACK_MOVE(begin_block(p, o->a, cell_add(o->x, delta_of(o->dir).dx),
                                 cell_add(o->y, delta_of(o->dir).dy)));
do_end_block:
    STACK_STACK_MOVE(end_block(p, o->a));
do_under:
    STACK_STACK_MOVE(under(p, o->a));
#undef STACK_STACK_MOVE
do_halt:
    WRITE_BACK(o->x, o->y, o->dir);
    p->instr = '@';
    (befunge93 ? b93instable : instable)['@' - 32](p);
    count_ticks<Counting>(result.ticks, o->ticks);
    return result;
do_branch : {
    const cell v = POP();
    BRANCH_ON(v);
}
do_dup_branch : {
    PARTS_THEN_POP(k_dup_branch, v);
    BRANCH_ON(v);
}
do_not_branch : {
    PARTS_THEN_POP(k_not_branch, v);
    BRANCH_ON(v);
}
do_compare : {
    const cell b = POP(), a = POP();
    TAKE(plain::compared(a, b));
}
do_random:
    TAKE(plain::random_way(std::rand()));
do_exit:
    TAKE(0);
do_stub : {
    // An exit not linked yet: linked now to the path from there, when there is one to run and
    // it fits the budget; else the IP is left where the exit leaves it.
    path_exit& way = *o->out;
    path* next = *way.slot;
    if (!next || next->general > 0 || (Counting && result.ticks + next->ticks > budget)) {
        WRITE_BACK(o->x, o->y, o->dir);
        return result;
    }
    if (!next->ready) make_ready(next, labels, &&do_stub, native_entry_code);
    link(running, way, next);
    running = next;
    o = next->ops.data();
    goto * o->code;
}
do_native_entry : {
    // The first operation of `running`, once the path has been entered often enough, runs its
    // machine code, which does as many of the operations as it serves, or none.
    path* const entered = running;
    if (!entered->native) {
        if (++entered->entries < native_after_entries) goto* labels[o->kind];
        entered->native_tried = true;
        entered->native.reset(native_compile(*entered));
        if (!entered->native) {
            entered->ops[0].code = labels[o->kind];
            goto * o->code;
        }
    }
    native_state state{cells, top, highest, tos};
    const std::uint32_t done = native_run(entered->native.get(), &state);
    if (done == 0) goto* labels[o->kind];
    top = state.top;
    tos = state.tos;
    o += done;
    goto * o->code;
}
unfold:
    // An operation of several instructions without the stack it needs for its fast form: the
    // general loop runs its instructions.
    WRITE_BACK(o->bx, o->by, o->bdir);
    count_ticks<Counting>(result.ticks, o->bticks);
    result.general_ticks = o->ticks - o->bticks;
    return result;
unfold_one:
    // A rewritten cell holding what the operation does not do: the general loop runs it.
    WRITE_BACK(o->bx, o->by, o->bdir);
    count_ticks<Counting>(result.ticks, o->bticks);
    result.general_ticks = 1;
    return result;
#undef NOT_A_FAMILY
#undef FAMILY_CODE
#undef FAMILY_MEMBER_CODE
#undef FAMILY_MEMBER
#undef BRANCH_ON
#undef TAKE
#undef PARTS_THEN_POP
#undef PARTS_OR
#undef SLOW_PLAIN
#undef SLOW_EFFECT
#undef POP_OPERANDS
#undef STORE_AT_CONSTANT_CELL
#undef CELL_AT
#undef WRITE_BACK
#undef PUSH
#undef POP
#undef DROP_TOP
#undef SLOW_POP
#undef SLOW_PUSH
#undef END_IF_HALTED
#undef SPILL
#undef RELOAD
#undef NEXT
}

#pragma GCC diagnostic pop

template run_result engine::execute<false>(path* first, long long budget);
template run_result engine::execute<true>(path* first, long long budget);

}  // namespace zelk_path_engine

}  // namespace ZELK_CELL_NAMESPACE
