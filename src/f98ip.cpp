// The instruction pointer: creation and release, the stack-stack accessors, and motion (the
// step, the wrap at the bounds of funge-space, and the move past spaces and `;` sections).
#include "f98ip.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "zelk.h"

ip* ip_alloc(bfspace* space, int maxcells, int maxstacks) {
    ip* p = new (std::nothrow) ip{};
    if (!p) return nullptr;
    p->x = -1;
    p->dx = 1;
    p->space = space;
    p->maxcells = maxcells;
    p->maxstacks = maxstacks;
    if (!stack_init(&p->stackstack, maxstacks, sizeof(stack))) {
        delete p;
        return nullptr;
    }
    auto* first = static_cast<stack*>(stack_push_placeholder(&p->stackstack));
    if (!first || !stack_init(first, maxcells, sizeof(cell))) {
        stack_release(&p->stackstack);
        delete p;
        return nullptr;
    }
    return p;
}

void ip_free(ip* p) {
    while (void* s = stack_pop(&p->stackstack)) stack_release(static_cast<stack*>(s));
    stack_release(&p->stackstack);
    delete p;
}

int ip_clearstack(ip* p) {
    stack* toss = ip_stack(p);
    if (!toss) return 0;
    stack_clear(toss);
    return 1;
}

static stack* ip_soss(ip* p) { return static_cast<stack*>(stack_read(&p->stackstack, 1)); }

cell ip_pop_soss(ip* p) {
    stack* soss = ip_soss(p);
    void* elem = soss ? stack_pop(soss) : nullptr;
    cell value = 0;
    if (elem) std::memcpy(&value, elem, sizeof value);
    return value;
}

void ip_push_soss(ip* p, cell value) {
    if (stack* soss = ip_soss(p)) stack_push(soss, &value);
}

int ip_allocstack(ip* p) {
    auto* fresh = static_cast<stack*>(stack_push_placeholder(&p->stackstack));
    if (!fresh) return 0;
    if (!stack_init(fresh, p->maxcells, sizeof(cell))) {
        stack_pop(&p->stackstack);
        return 0;
    }
    return 1;
}

void ip_freestack(ip* p) {
    if (void* s = stack_pop(&p->stackstack)) stack_release(static_cast<stack*>(s));
}

int ip_transfer(ip* p, cell count) {
    const cell filler = 0;
    return stack_stack_transfer(&p->stackstack, count, &filler);
}

void ip_pop_string(ip* p, std::string& text) {
    if (stack* toss = ip_stack(p))
        stack_pop_string(toss, text);
    else
        text.clear();
}

void ip_push_string(ip* p, const char* text) {
    if (stack* toss = ip_stack(p)) stack_push_string(toss, text);
}

int ip_stack_measure(ip* p) { return stack_measure(ip_stack(p)); }

int ip_stacks_measure(ip* p) { return stack_measure(&p->stackstack); }

int ip_stack_measure_offset(ip* p, cell depth) {
    return stack_measure(static_cast<stack*>(stack_read(&p->stackstack, depth)));
}

cell ip_stack_peek(ip* p, cell depth) { return ip_stack_peek_peek(p, 0, depth); }

cell ip_stack_peek_peek(ip* p, cell stack_depth, cell depth) {
    auto* s = static_cast<stack*>(stack_read(&p->stackstack, stack_depth));
    void* elem = s ? stack_read(s, depth) : nullptr;
    cell value = 0;
    if (elem) std::memcpy(&value, elem, sizeof value);
    return value;
}

void ip_reverse(ip* p) {
    p->dx = cell_neg(p->dx);
    p->dy = cell_neg(p->dy);
}

// The wrap arithmetic. On each axis the walk is described by its offset from the start of the
// rectangle's range, so that "inside" means offset < width. A negative delta is mirrored
// (offset w - 1 - z, delta -d) so that every walk moves upward; the in-range test is unchanged.
namespace {

constexpr std::uint64_t never = ~std::uint64_t{0};

struct axis_walk {
    std::uint64_t ring;    // 2^bits
    std::uint64_t offset;  // position relative to the range start, mirrored when moving down
    std::uint64_t delta;   // 0, or 1 to ring / 2
    std::uint64_t width;
    std::uint64_t period;  // steps after which the walk repeats
};

axis_walk make_walk(int bits, const wrap_axis& a) {
    axis_walk w{};
    w.ring = std::uint64_t{1} << bits;
    const std::uint64_t mask = w.ring - 1;
    w.width = a.width;
    w.offset = (a.pos - a.start) & mask;
    w.delta = a.delta & mask;
    if (w.delta > w.ring / 2) {
        w.offset = (w.width - 1 - w.offset) & mask;
        w.delta = w.ring - w.delta;
    }
    w.period = w.delta ? w.ring / (w.delta & (~w.delta + 1)) : 1;
    return w;
}

bool inside(const axis_walk& w) { return w.offset < w.width; }

void walk_on(axis_walk& w, std::uint64_t steps) {
    w.offset = (w.offset + (steps % w.ring) * w.delta) & (w.ring - 1);
}

// Steps until the walk is next inside its range: 0 when it is now, `never` when it cannot be.
std::uint64_t steps_to_enter(axis_walk w) {
    if (inside(w)) return 0;
    if (w.delta == 0) return never;
    std::uint64_t total = 0;
    for (;;) {
        // Every landing moves up by delta; count the steps to the first one past the ring's top.
        const std::uint64_t k = (w.ring - w.offset + w.delta - 1) / w.delta;
        total += k;
        if (total > w.period) return never;
        w.offset = w.offset + k * w.delta - w.ring;
        if (inside(w)) return total;
    }
}

// Steps until the walk, now inside, is first outside again; `never` when it stays inside.
std::uint64_t steps_to_leave(axis_walk w) {
    if (w.delta == 0 || w.width >= w.ring) return never;
    std::uint64_t total = 0;
    for (;;) {
        const std::uint64_t k = (w.width - 1 - w.offset) / w.delta + 1;
        total += k;
        if (total > w.period) return never;
        const std::uint64_t landed = w.offset + k * w.delta;
        if (landed < w.ring) return total;
        w.offset = landed - w.ring;
        if (!inside(w)) return total;
    }
}

}  // namespace

int ip_wrap_target(int bits, wrap_axis ax, wrap_axis ay, std::uint64_t* rx, std::uint64_t* ry) {
    axis_walk wx = make_walk(bits, ax), wy = make_walk(bits, ay);
    const std::uint64_t period = std::max(wx.period, wy.period);
    // Jump to the next moment one axis enters its range until both are inside at once: neither
    // jump can pass the first such moment, since both axes are inside then.
    std::uint64_t t = 0;
    while (!(inside(wx) && inside(wy))) {
        const std::uint64_t jx = steps_to_enter(wx), jy = steps_to_enter(wy);
        if (jx == never || jy == never) return 0;
        const std::uint64_t jump = std::max(jx, jy);
        t += jump;
        if (t > period) return 0;
        walk_on(wx, jump);
        walk_on(wy, jump);
    }
    // Starting outside, the periodic walk must leave again, so at least one axis leaves.
    const std::uint64_t run = std::min(steps_to_leave(wx), steps_to_leave(wy));
    const std::uint64_t steps = (t + run - 1) % (std::uint64_t{1} << bits);
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    *rx = (ax.pos + steps * (ax.delta & mask)) & mask;
    *ry = (ay.pos + steps * (ay.delta & mask)) & mask;
    return 1;
}

void ip_backtrack(ip* p) {
    const bfspace* s = p->space;
    std::uint64_t rx, ry;
    const bool empty = s->max_x < s->min_x || s->max_y < s->min_y;
    auto residue = [](cell c) { return std::uint64_t{static_cast<std::uint32_t>(c)}; };
    auto width = [](cell lo, cell hi) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo + 1);
    };
    // The wrap walks back along the reversed delta to the far edge of the rectangle.
    if (empty ||
        !ip_wrap_target(32,
                        {residue(p->x), residue(cell_neg(p->dx)), residue(s->min_x),
                         width(s->min_x, s->max_x)},
                        {residue(p->y), residue(cell_neg(p->dy)), residue(s->min_y),
                         width(s->min_y, s->max_y)},
                        &rx, &ry)) {
        p->stranded = 1;
        p->halted = 1;
        p->exit_code = 1;
        return;
    }
    p->x = static_cast<cell>(static_cast<std::uint32_t>(rx));
    p->y = static_cast<cell>(static_cast<std::uint32_t>(ry));
}

static void write_skip_mark() { std::fputs(" \b", stdout); }

void ip_skipto(ip* p, cell value) {
    ip_advance(p);
    while (!p->stranded && bfspace_fetch(p->space, p->x, p->y) != value) {
        ip_advance(p);
        if (!fast) write_skip_mark();
    }
}

// Past a `;` section: to its closing `;` and one step beyond.
static void skip_section(ip* p) {
    ip_skipto(p, ';');
    if (!p->stranded) ip_advance(p);
}

cell ip_move_on(ip* p, cell here) {
    for (;;) {
        if (p->stranded) return ' ';
        if (here == ';') {
            if (p->stringmode) return here;
            skip_section(p);
        } else if (here == ' ') {
            if (b93) return here;
            if (p->stringmode && !p->space_seen) {
                p->space_seen = 1;
                return here;
            }
            ip_advance(p);
            if (!fast) write_skip_mark();
            if (!p->stranded && !p->stringmode && bfspace_fetch(p->space, p->x, p->y) == ';')
                skip_section(p);
        } else {
            p->space_seen = 0;
            return here;
        }
        here = bfspace_fetch(p->space, p->x, p->y);
    }
}
