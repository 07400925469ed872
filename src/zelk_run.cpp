// The run loop: every tick moves the IP and executes the instruction it lands on, until the IP
// halts. The instructions that no fingerprint can rebind are done inline on locals; everything
// else goes through the dispatch tables.
#include "zelk_run.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <tuple>
#include <utility>

#include "bf98spc.h"
#include "f98i.h"
#include "f98ip.h"
#include "flags.h"
#include "zelk_trace.h"

namespace {


// The rare work of a tick, between the move and the execution: the breakpoint, the Befunge-93
// bound warning and the tracer. False when the run must end now.
bool attend_tick(ip* p, bool watch_b93_bounds) {
    if (bpt && p->x == bx && p->y == by) trace = 1;
    if (watch_b93_bounds && (p->x < 0 || p->y < 0 || p->x > 79 || p->y > 24))
        std::fprintf(stderr, "zelk warning: beyond Befunge-93-Space at (%ld,%ld)\n",
                     static_cast<long>(p->x), static_cast<long>(p->y));
    if (trace) perform_trace(p);
    return !p->halted;
}

// The characters that are Befunge-93 instructions. Under -93 every other one reaches its
// table entry, which warns and does nothing.
constexpr std::array<bool, 128> befunge93_instructions = [] {
    std::array<bool, 128> is{};
    for (const char* c = " !\"#$%&*+,-./0123456789:<>?@\\^_`gpv|~"; *c; ++c)
        is[static_cast<unsigned char>(*c)] = true;
    return is;
}();

// The block the IP stands in, clipped to the bounds of funge-space: the cells a move reaches by
// a plain step and an index. Empty (width 0) until the first move.
struct block_clip {
    const keytree* block;
    std::uint32_t x, y, width, height;
};

bool in_clip(const block_clip& clip, cell x, cell y) {
    return (static_cast<std::uint32_t>(x) - clip.x < clip.width) &
           (static_cast<std::uint32_t>(y) - clip.y < clip.height);
}

// Clips to the block holding (x, y) when that cell lies within the bounds in a block that
// exists: then a move can land on it without the general path. False, clip unchanged, if not.
bool clip_to_block_at(block_clip& clip, bfspace* space, cell x, cell y) {
    if (!bfspace_inbounds(space, x, y)) return false;
    const keytree* block = bfspace_block(space, x, y);
    if (!block) return false;
    const cell left = std::max(x & ~15, space->min_x), right = std::min(x | 15, space->max_x);
    const cell upper = std::max(y & ~15, space->min_y), lower = std::min(y | 15, space->max_y);
    clip = {block, static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(upper),
            static_cast<std::uint32_t>(right - left) + 1,
            static_cast<std::uint32_t>(lower - upper) + 1};
    return true;
}

// The clip of the block holding the IP's cell; empty when the IP stands outside every block.
void clip_to_ip(block_clip& clip, const ip* p) {
    if (!clip_to_block_at(clip, p->space, p->x, p->y)) clip.width = clip.height = 0;
}

// The general move from the IP's position, and the clip around where it ends.
cell move_in_general(ip* p, block_clip& clip) {
    const cell c = ip_move(p);
    clip_to_ip(clip, p);
    return c;
}

// The rest of a general move whose step landed on `here`, a space or `;`.
cell move_on_in_general(ip* p, block_clip& clip, cell here) {
    const cell c = ip_move_on(p, here);
    clip_to_ip(clip, p);
    return c;
}

// Every tick: move, fetch, execute. What most instructions touch is kept in locals: the IP's
// position, delta and string mode, and its TOSS; a move within the IP's clipped block is a step,
// a range test and an index. The instructions no fingerprint can rebind are done here on the
// locals. Every other cell goes to the dispatch table (or fi_unimp), with the locals written
// back to the IP before the call and read again after it, so handlers, `k`, `y` and the tracer
// always see the IP as it stands; moves that leave the block go through ip_move the same way,
// and so does a push that finds the TOSS's storage full (ip_push_onto_full).
//
// The clip stays valid across handlers: blocks are never freed and the bounds only grow, so at
// worst it is smaller than it could be and a move leaves it early, through ip_move, which clips
// again. Attended runs (tracer, breakpoint, -93 bound warnings) add the attend step to every
// tick; the others have no check for it at all.
template <bool B93, bool Attended>
void run_loop(ip* p) {
    bfspace* const space = p->space;
    const auto& table = B93 ? b93instable : instable;
    const bool watch_b93_bounds = B93 && warn;
    const bool pass_spaces_here = !B93 && fast;  // -F writes a mark for each space: ip_move does

    cell x, y, dx, dy;
    int stringmode;
    stack* toss;  // the stack stack is never empty, so there is always a TOSS
    cell* cells;
    std::int32_t top, highest;  // highest: the greatest index a push may fill
    block_clip clip{&space->none, 0, 0, 0, 0};

    auto load_toss = [&]() __attribute__((always_inline)) {
        toss = ip_stack(p);
        cells = reinterpret_cast<cell*>(toss->base);
        top = toss->top;
        highest = toss->capacity - 1;
    };
    auto load = [&]() __attribute__((always_inline)) {
        x = p->x;
        y = p->y;
        dx = p->dx;
        dy = p->dy;
        stringmode = p->stringmode;  // written through at once when it changes
        load_toss();
    };
    auto save = [&]() __attribute__((always_inline)) {
        p->x = x;
        p->y = y;
        p->dx = dx;
        p->dy = dy;
        toss->top = top;
    };
    // A push onto full storage grows the TOSS, which moves its cells, or drops the value; so the
    // IP is saved for it (the warning names the pushing instruction) and the TOSS read again.
    auto push = [&](cell v) __attribute__((always_inline)) {
        if (top < highest) [[likely]] {
            cells[++top] = v;
            return;
        }
        save();
        ip_push_onto_full(p, toss, v);
        load_toss();
    };
    auto pop = [&]() __attribute__((always_inline)) -> cell {
        return top >= 0 ? cells[top--] : 0;
    };
    auto binary = [&](auto f) __attribute__((always_inline)) {
        if (top >= 1) [[likely]] {
            cells[top - 1] = f(cells[top - 1], cells[top]);
            --top;
            return;
        }
        const cell b = pop(), a = pop();
        push(f(a, b));
    };
    auto jump = [&](cell n) __attribute__((always_inline)) {
        x = cell_add(x, cell_mul(n, dx));
        y = cell_add(y, cell_mul(n, dy));
    };
    auto fetch_in_clip = [&]() __attribute__((always_inline)) {
        return clip.block->cells[bfspace_cell_index(x, y)];
    };

    load();
    for (;;) {
#ifdef ZELK_COUNT_TICKS
        if (++ticks == tick_limit) break;
#endif
        // Move.
        x = cell_add(x, dx);
        y = cell_add(y, dy);
        cell c;
        if (in_clip(clip, x, y) || clip_to_block_at(clip, space, x, y)) [[likely]] {
            c = fetch_in_clip();
            if ((c == ' ' && !B93) || c == ';') [[unlikely]] {
                // As ip_move_on does: in string mode the first space of a run is a character, the
                // rest are passed, and `;` is a character that leaves the run's state alone.
                if (c == ' ' && stringmode && !p->space_seen) {
                    p->space_seen = 1;
                } else {
                    if (c == ' ' && pass_spaces_here) {
                        do {
                            x = cell_add(x, dx);
                            y = cell_add(y, dy);
                            if (!in_clip(clip, x, y) && !clip_to_block_at(clip, space, x, y)) break;
                            c = fetch_in_clip();
                        } while (c == ' ');
                    }
                    const bool left_clip = !in_clip(clip, x, y);
                    if (left_clip || c == ' ' || (c == ';' && !stringmode)) {
                        save();
                        if (left_clip) {
                            p->x = cell_sub(x, dx);  // ip_move takes the step again
                            p->y = cell_sub(y, dy);
                            c = move_in_general(p, clip);
                        } else {
                            c = move_on_in_general(p, clip, c);
                        }
                        x = p->x;
                        y = p->y;
                        if (p->halted) break;  // stranded
                    } else if (stringmode && c != ';') {
                        p->space_seen = 0;
                    }
                }
            } else if (stringmode) {
                p->space_seen = 0;
            }
        } else {
            save();
            p->x = cell_sub(x, dx);
            p->y = cell_sub(y, dy);
            c = move_in_general(p, clip);
            x = p->x;
            y = p->y;
            if (p->halted) break;
        }

        if constexpr (Attended) {
            p->instr = c;
            save();
            if (!attend_tick(p, watch_b93_bounds)) return;
            load();
        }

        // Execute.
        if (stringmode) {
            if (c == '"')
                stringmode = p->stringmode = 0;
            else
                push(c);
            continue;
        }
        if (c < 32 || c > 126 || (B93 && !befunge93_instructions[c])) [[unlikely]] {
            p->instr = c;
            save();
            if (c < 32 || c > 126)
                fi_unimp(p);
            else
                table[c - 32](p);
            load();
            continue;
        }
        switch (c) {
            case ' ': break;  // stopped on only under -93
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9': push(c - '0'); break;
            case 'a': case 'b': case 'c': case 'd': case 'e': case 'f': push(c - 'a' + 10); break;
            case '+': binary([](cell a, cell b) { return cell_add(a, b); }); break;
            case '-': binary([](cell a, cell b) { return cell_sub(a, b); }); break;
            case '*': binary([](cell a, cell b) { return cell_mul(a, b); }); break;
            case '/': binary([](cell a, cell b) { return cell_div(a, b); }); break;
            case '%': binary([](cell a, cell b) { return cell_mod(a, b); }); break;
            case '`': binary([](cell a, cell b) -> cell { return a > b; }); break;
            case '!':
                if (top >= 0)
                    cells[top] = cells[top] == 0;
                else
                    push(1);
                break;
            case ':': {
                const cell v = pop();
                push(v);
                push(v);
                break;
            }
            case '\\': {
                const cell b = pop(), a = pop();
                push(b);
                push(a);
                break;
            }
            case '$': pop(); break;
            case 'n': top = -1; break;
            case '>': dx = 1, dy = 0; break;
            case '<': dx = -1, dy = 0; break;
            case '^': dx = 0, dy = -1; break;
            case 'v': dx = 0, dy = 1; break;
            case '_': dx = pop() ? -1 : 1, dy = 0; break;
            case '|': dx = 0, dy = pop() ? -1 : 1; break;
            case '[': std::tie(dx, dy) = std::pair(dy, cell_neg(dx)); break;
            case ']': std::tie(dx, dy) = std::pair(cell_neg(dy), dx); break;
            case 'r': dx = cell_neg(dx), dy = cell_neg(dy); break;
            case 'w': {
                const cell b = pop(), a = pop();
                if (a < b) std::tie(dx, dy) = std::pair(dy, cell_neg(dx));
                if (a > b) std::tie(dx, dy) = std::pair(cell_neg(dy), dx);
                break;
            }
            case 'x': {
                const cell new_dy = pop();
                dx = pop();
                dy = new_dy;
                break;
            }
            case '#': jump(1); break;
            case 'j': jump(pop()); break;
            case 'z': break;
            case '"': stringmode = p->stringmode = 1; break;
            case '\'':
                push(bfspace_fetch(space, cell_add(x, dx), cell_add(y, dy)));
                jump(1);
                break;
            case 's':
                jump(1);
                bfspace_store(space, x, y, pop());
                break;
            case 'g':
                binary([&](cell gx, cell gy) {
                    return bfspace_fetch(space, cell_add(gx, p->offx), cell_add(gy, p->offy));
                });
                break;
            case 'p': {
                const cell py = pop(), px = pop(), v = pop();
                bfspace_store(space, cell_add(px, p->offx), cell_add(py, p->offy), v);
                break;
            }
            case '@':
                p->halted = 1;
                p->exit_code = 0;
                save();
                return;
            default:
                p->instr = c;
                save();
                table[c - 32](p);
                load();
                if (p->halted) return;
                break;
        }
    }
    save();
}

}  // namespace

void run_ip(ip* p) {
    const bool attended = trace || (b93 && warn);
    if (b93)
        attended ? run_loop<true, true>(p) : run_loop<true, false>(p);
    else
        attended ? run_loop<false, true>(p) : run_loop<false, false>(p);
}
