// Running compiled paths.
//
// Every instruction that a path does not do itself calls its handler through the dispatch
// tables with the IP written back first, as the general loop calls it; when a handler leaves the
// IP elsewhere than the path expects (moved, turned, halted, in string mode) or drops the path, the
// path is left there. Each operation keeps the bounded stack's rules: its fast form only when the
// TOSS holds the operands and has room for every push, else the general stack functions one by one,
// or, for operations that stand for several instructions, the general loop runs those.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "bf98spc.h"
#include "f98i.h"
#include "f98ip.h"
#include "zelk_path_engine.h"
#include "zelk_run.h"

namespace zelk_path_engine {
namespace {

void count_ticks(std::uint32_t n) {
#ifdef ZELK_COUNT_TICKS
    ticks += n;
#else
    (void)n;
#endif
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

// Runs paths from `first`, on from path to path through their linked exits, until an exit
// leads where no path is yet (or, counting ticks, to a path that would pass the limit), or a
// handler or a store ends the path. The IP is up to date when it returns.
//
// The TOSS's top element is kept in `tos`: while the TOSS is not empty its slot in memory is
// out of date, and SPILL brings it up to date before anything else looks at the stack. `tos`
// moves to and from the slot at `top` without a test of emptiness: when the TOSS is empty that
// slot is the guard element below the bottom, and what `tos` holds then is never used.
void engine::execute(path* first) {
    static const void* const labels[] = {
        &&do_push,          &&do_push_many,
        &&do_add,           &&do_sub,
        &&do_mul,           &&do_div,
        &&do_mod,           &&do_greater,
        &&do_add_imm,       &&do_sub_imm,
        &&do_mul_imm,       &&do_div_imm,
        &&do_mod_imm,       &&do_greater_imm,
        &&do_not,           &&do_dup,
        &&do_swap,          &&do_pop,
        &&do_clear,         &&do_get,
        &&do_get_imm,       &&do_put,
        &&do_put_imm,       &&do_call,
        &&do_halt,          &&do_branch_h,
        &&do_branch_v,      &&do_dup_branch_h,
        &&do_dup_branch_v,  &&do_compare,
        &&do_random,        &&do_exit,
        &&do_add_cell,      &&do_sub_cell,
        &&do_mul_cell,      &&do_div_cell,
        &&do_mod_cell,      &&do_greater_cell,
        &&do_quote,         &&do_rewritten,
        &&do_add_cell_imm,  &&do_sub_cell_imm,
        &&do_mul_cell_imm,  &&do_div_cell_imm,
        &&do_mod_cell_imm,  &&do_greater_cell_imm,
        &&do_add_imm_add,   &&do_sub_imm_add,
        &&do_mul_imm_add,   &&do_div_imm_add,
        &&do_mod_imm_add,   &&do_greater_imm_add,
        &&do_add_add,       &&do_push_get_imm,
        &&do_not_branch,    &&do_add_get,
        &&do_dup_add_imm,   &&do_dup_sub_imm,
        &&do_dup_mul_imm,   &&do_dup_div_imm,
        &&do_dup_mod_imm,   &&do_dup_greater_imm,
        &&do_add_imm_dup,   &&do_sub_imm_dup,
        &&do_mul_imm_dup,   &&do_div_imm_dup,
        &&do_mod_imm_dup,   &&do_greater_imm_dup,
        &&do_dup_add_cell,  &&do_dup_sub_cell,
        &&do_dup_mul_cell,  &&do_dup_div_cell,
        &&do_dup_mod_cell,  &&do_dup_greater_cell,
        &&do_swap_add_cell, &&do_swap_sub_cell,
        &&do_swap_mul_cell, &&do_swap_div_cell,
        &&do_swap_mod_cell, &&do_swap_greater_cell,
        &&do_dup_put_imm,
    };
    static_assert(std::size(labels) == k_dup_put_imm + 1, "a label for every operation kind");
    if (!first) {
        op_labels = labels;
        return;
    }
    const op* o = first->ops.data();
    stack* toss;
    cell* cells;
    cell tos = 0;
    std::int32_t top, highest;
    std::size_t taken;  // the exit taken, of the operation's exits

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
    // IP stands on the operation's instruction, an operation of one instruction, for it.
#define SLOW_PUSH(v)              \
    do {                          \
        const cell pushed_ = (v); \
        p->x = o->x;              \
        p->y = o->y;              \
        p->dx = dir_dx[o->dir];   \
        p->dy = dir_dy[o->dir];   \
        SPILL();                  \
        ip_push(p, pushed_);      \
        RELOAD();                 \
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
#define WRITE_BACK(wx, wy, wdir) \
    do {                         \
        p->x = (wx);             \
        p->y = (wy);             \
        p->dx = dir_dx[wdir];    \
        p->dy = dir_dy[wdir];    \
        p->stringmode = 0;       \
        p->space_seen = 0;       \
        SPILL();                 \
    } while (0)
    // The cell of an operation with constant coordinates.
#define CELL_AT(c)                               \
    ((c)->block && no_offset                     \
         ? bfspace_cells((c)->block)[(c)->index] \
         : bfspace_fetch(space, cell_add((c)->a, p->offx), cell_add((c)->b, p->offy)))

    // Stores v at an operation's constant coordinates; a store that drops the running path
    // ends the run here, with the IP written back past the store.
#define STORE_AT_CONSTANT_CELL(v)                                                        \
    do {                                                                                 \
        if (o->block && no_offset)                                                       \
            bfspace_store_within(space, o->block, o->index, (v));                        \
        else                                                                             \
            bfspace_store(space, cell_add(o->a, p->offx), cell_add(o->b, p->offy), (v)); \
        if (running_dropped) [[unlikely]] {                                              \
            WRITE_BACK(o->x, o->y, o->dir);                                              \
            count_ticks(o->ticks);                                                       \
            return;                                                                      \
        }                                                                                \
    } while (0)

    running = first;
    running_dropped = false;
    RELOAD();

#define NEXT goto*(++o)->code
#define BINARY(name, expr)                                     \
    do_##name : {                                              \
        if (top >= 1) [[likely]] {                             \
            const cell a = cells[top - 1], b = tos;            \
            tos = (expr);                                      \
            --top;                                             \
        } else {                                               \
            const cell b = POP(), a = POP();                   \
            SLOW_PUSH(expr);                                   \
        }                                                      \
        NEXT;                                                  \
    }                                                          \
    do_##name##_imm : {                                        \
        if (top >= 0 && top + o->room <= highest) [[likely]] { \
            const cell a = tos, b = o->a;                      \
            tos = (expr);                                      \
        } else {                                               \
            goto unfold;                                       \
        }                                                      \
        NEXT;                                                  \
    }                                                          \
    do_##name##_cell : {                                       \
        if (top >= 0 && top + o->room <= highest) [[likely]] { \
            const cell a = tos, b = CELL_AT(o);                \
            tos = (expr);                                      \
        } else {                                               \
            goto unfold;                                       \
        }                                                      \
        NEXT;                                                  \
    }                                                          \
    do_##name##_cell_imm : {                                   \
        if (top + o->room <= highest) [[likely]] {             \
            const cell a = CELL_AT(o), b = o->c;               \
            cells[top] = tos;                                  \
            ++top;                                             \
            tos = (expr);                                      \
        } else {                                               \
            goto unfold;                                       \
        }                                                      \
        NEXT;                                                  \
    }                                                          \
    do_dup_##name##_imm : {                                    \
        if (top >= 0 && top + o->room <= highest) [[likely]] { \
            const cell a = tos, b = o->a;                      \
            cells[top] = tos;                                  \
            ++top;                                             \
            tos = (expr);                                      \
        } else {                                               \
            goto unfold;                                       \
        }                                                      \
        NEXT;                                                  \
    }                                                          \
    do_##name##_imm_dup : {                                    \
        if (top >= 0 && top + o->room <= highest) [[likely]] { \
            const cell a = tos, b = o->a;                      \
            tos = (expr);                                      \
            cells[top] = tos;                                  \
            ++top;                                             \
        } else {                                               \
            goto unfold;                                       \
        }                                                      \
        NEXT;                                                  \
    }                                                          \
    do_dup_##name##_cell : {                                   \
        if (top >= 0 && top + o->room <= highest) [[likely]] { \
            const cell a = tos, b = CELL_AT(o);                \
            cells[top] = tos;                                  \
            ++top;                                             \
            tos = (expr);                                      \
        } else {                                               \
            goto unfold;                                       \
        }                                                      \
        NEXT;                                                  \
    }                                                          \
    do_swap_##name##_cell : {                                  \
        if (top >= 1 && top + o->room <= highest) [[likely]] { \
            const cell a = cells[top - 1], b = CELL_AT(o);     \
            cells[top - 1] = tos;                              \
            tos = (expr);                                      \
        } else {                                               \
            goto unfold;                                       \
        }                                                      \
        NEXT;                                                  \
    }                                                          \
    do_##name##_imm_add : {                                    \
        if (top >= 1 && top + o->room <= highest) [[likely]] { \
            const cell a = tos, b = o->a;                      \
            tos = cell_add(cells[top - 1], (expr));            \
            --top;                                             \
        } else {                                               \
            goto unfold;                                       \
        }                                                      \
        NEXT;                                                  \
    }

    goto * o->code;

do_push:
    if (top + o->room <= highest) [[likely]] {
        cells[top] = tos;
        ++top;
        tos = o->a;
    } else if (o->folded) {
        goto unfold;
    } else {
        SLOW_PUSH(o->a);
    }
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
    BINARY(add, cell_add(a, b))
    BINARY(sub, cell_sub(a, b))
    BINARY(mul, cell_mul(a, b))
    BINARY(div, cell_div(a, b))
    BINARY(mod, cell_mod(a, b))
    BINARY(greater, static_cast<cell>(a > b))
do_not:
    if (top >= 0) [[likely]]
        tos = tos == 0;
    else
        SLOW_PUSH(1);
    NEXT;
do_dup:
    if (top >= 0 && top < highest) [[likely]] {
        cells[top] = tos;
        ++top;
    } else {
        const cell v = POP();
        SLOW_PUSH(v);
        SLOW_PUSH(v);
    }
    NEXT;
do_swap:
    if (top >= 1) [[likely]] {
        std::swap(cells[top - 1], tos);
    } else {
        const cell b = POP(), a = POP();
        SLOW_PUSH(b);
        SLOW_PUSH(a);
    }
    NEXT;
do_pop:
    if (top >= 0) DROP_TOP();
    NEXT;
do_clear:
    SPILL();
    ip_clearstack(p);
    RELOAD();
    NEXT;
do_get:
    if (top >= 1) [[likely]] {
        tos = bfspace_fetch(space, cell_add(cells[top - 1], p->offx), cell_add(tos, p->offy));
        --top;
    } else {
        const cell gy = POP(), gx = POP();
        SLOW_PUSH(bfspace_fetch(space, cell_add(gx, p->offx), cell_add(gy, p->offy)));
    }
    NEXT;
do_get_imm:
    if (top + o->room > highest) goto unfold;
    PUSH(CELL_AT(o));
    NEXT;
do_push_get_imm:
    if (top + o->room > highest) goto unfold;
    cells[top] = tos;
    cells[top + 1] = o->c;
    top += 2;
    tos = CELL_AT(o);
    NEXT;
do_add_get:
    if (top >= 2) [[likely]] {
        tos = bfspace_fetch(space, cell_add(cells[top - 2], p->offx),
                            cell_add(cell_add(cells[top - 1], tos), p->offy));
        top -= 2;
    } else {
        goto unfold;
    }
    NEXT;
do_add_add:
    if (top >= 2) [[likely]] {
        tos = cell_add(cells[top - 2], cell_add(cells[top - 1], tos));
        top -= 2;
    } else {
        goto unfold;
    }
    NEXT;
do_quote : {
    if (top >= highest) goto unfold;  // the push would be the `'`'s, not its cell's
    PUSH(o->block ? bfspace_cells(o->block)[o->index] : bfspace_fetch(space, o->a, o->b));
    NEXT;
}
do_rewritten : {
    const cell c = o->block ? bfspace_cells(o->block)[o->index] : bfspace_fetch(space, o->a, o->b);
    if (!is_plain_instruction(c, befunge93)) goto unfold_one;
    if (c >= '0' && c <= '9') {
        PUSH(c - '0');
    } else if (c >= 'a' && c <= 'f') {
        PUSH(c - 'a' + 10);
    } else if (c == '!') {
        if (top >= 0)
            tos = tos == 0;
        else
            SLOW_PUSH(1);
    } else if (c == ':') {
        const cell v = POP();
        PUSH(v);
        PUSH(v);
    } else if (c == '\\') {
        const cell b = POP(), a = POP();
        PUSH(b);
        PUSH(a);
    } else if (c == '$') {
        POP();
    } else {
        const cell b = POP(), a = POP();
        PUSH(c == '+'   ? cell_add(a, b)
             : c == '-' ? cell_sub(a, b)
             : c == '*' ? cell_mul(a, b)
             : c == '/' ? cell_div(a, b)
             : c == '%' ? cell_mod(a, b)
                        : static_cast<cell>(a > b));
    }
    NEXT;
}
do_put : {
    const cell py = POP(), px = POP(), v = POP();
    bfspace_store(space, cell_add(px, p->offx), cell_add(py, p->offy), v);
    if (running_dropped) [[unlikely]] {
        WRITE_BACK(o->x, o->y, o->dir);
        count_ticks(o->ticks);
        return;
    }
    NEXT;
}
do_put_imm : {
    if (top < 0 || top + o->room > highest) goto unfold;
    const cell v = tos;
    DROP_TOP();
    STORE_AT_CONSTANT_CELL(v);
    NEXT;
}
do_dup_put_imm : {
    if (top < 0 || top + o->room > highest) goto unfold;
    STORE_AT_CONSTANT_CELL(tos);
    NEXT;
}
do_call : {
    WRITE_BACK(o->x, o->y, o->dir);
    p->instr = o->a;
    if (o->a < 32 || o->a > 126)
        fi_unimp(p);
    else
        (befunge93 ? b93instable : instable)[o->a - 32](p);
    RELOAD();
    if (p->halted || running_dropped || p->x != o->x || p->y != o->y || p->dx != dir_dx[o->dir] ||
        p->dy != dir_dy[o->dir] || p->stringmode || p->space_seen) [[unlikely]] {
        count_ticks(o->ticks);
        return;
    }
    NEXT;
}
do_halt:
    WRITE_BACK(o->x, o->y, o->dir);
    p->halted = 1;
    p->exit_code = 0;
    count_ticks(o->ticks);
    return;
do_branch_h:
do_branch_v:
    taken = POP() ? 0 : 1;
    goto take_exit;
do_dup_branch_h:
do_dup_branch_v : {
    if (top < 0 || top >= highest) goto unfold;
    taken = tos ? 0 : 1;
    goto take_exit;
}
do_not_branch:
    if (top < 0) goto unfold;
    taken = tos ? 1 : 0;
    DROP_TOP();
    goto take_exit;
do_compare : {
    const cell b = POP(), a = POP();
    taken = a < b ? 0 : a > b ? 1 : 2;
    goto take_exit;
}
do_random:
    taken = static_cast<std::size_t>((std::rand() / 32) % 4);
    goto take_exit;
do_exit:
    taken = 0;
take_exit : {
    const path_exit& ex = running->exits[o->exit + taken];
    count_ticks(o->ticks);
    path* next = *ex.slot;
#ifdef ZELK_COUNT_TICKS
    const bool fits = !next || tick_limit == 0 || ticks + next->ticks < tick_limit;
#else
    const bool fits = true;
#endif
    if (!next || next->general || !fits) [[unlikely]] {
        WRITE_BACK(ex.x, ex.y, ex.dir);
        return;
    }
    running = next;
    o = next->ops.data();
    goto * o->code;
}
unfold:
    // A folded operation without the room it needs: the general loop runs its instructions.
    WRITE_BACK(o->bx, o->by, o->bdir);
    count_ticks(o->bticks);
    general_after = o->ticks - o->bticks;
    return;
unfold_one:
    // A rewritten cell holding what the operation does not do: the general loop runs it.
    WRITE_BACK(o->bx, o->by, o->bdir);
    count_ticks(o->bticks);
    general_after = 1;
    return;
#undef BINARY
#undef STORE_AT_CONSTANT_CELL
#undef CELL_AT
#undef WRITE_BACK
#undef PUSH
#undef POP
#undef DROP_TOP
#undef SLOW_POP
#undef SLOW_PUSH
#undef SPILL
#undef RELOAD
#undef NEXT
}

#pragma GCC diagnostic pop

}  // namespace zelk_path_engine
