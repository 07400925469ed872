// The instruction pointer: creation and release, and the stack-stack accessors. Its motion is
// in f98ip_motion.cpp.
#include "f98ip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "f98i.h"
#include "f98mem.h"
#include "flags.h"
#include "run_record.h"

inline namespace ZELK_CELL_NAMESPACE {

static stack* stack_slots(ip* p) { return reinterpret_cast<stack*>(p->stackstack.base); }

static memory_budget* budget_of(const ip* p) { return &p->run->memory; }

// Makes a new cell stack in a slot of the stack stack, counting its storage.
static int init_cell_stack(ip* p, stack* s) {
    if (!stack_init(s, p->maxcells, sizeof(cell), budget_of(p))) return 0;
    p->cells_held += p->maxcells;
    return 1;
}

static ip* make_ip(run_record* run, bfspace* space, int maxcells, int maxstacks,
                   std::int64_t cells_limit) {
    ip* p = new (std::nothrow) ip{};
    if (!p) return nullptr;
    p->x = -1;
    p->dx = 1;
    p->space = space;
    p->run = run;
    p->maxcells = maxcells;
    p->maxstacks = maxstacks;
    p->cells_limit = cells_limit;
    p->team = 42;
    for (letter_meaning& letter : p->letters) letter = {fi_unimp, 0, 0};
    if (!stack_init(&p->stackstack, maxstacks, sizeof(stack), budget_of(p))) {
        delete p;
        return nullptr;
    }
    auto* first = static_cast<stack*>(stack_push_placeholder(&p->stackstack));
    if (!first || !init_cell_stack(p, first)) {
        stack_release(&p->stackstack, budget_of(p));
        delete p;
        return nullptr;
    }
    return p;
}

ip* ip_alloc(run_record* run, bfspace* space, int maxcells, int maxstacks) {
    return make_ip(run, space, maxcells, maxstacks, 0);
}

ip* ip_alloc_growing(run_record* run, bfspace* space, int first_cells, int maxstacks,
                     std::int64_t cells_limit) {
    return make_ip(run, space, first_cells, maxstacks, cells_limit);
}

std::int64_t ip_default_cells_limit() {
    return static_cast<std::int64_t>(stack_physical_memory() / 4 / sizeof(cell));
}

// The copy's stack slots are its own: a copy of each cell stack up to the top of the stack
// stack, each with the storage its original has, and null bases above.
static bool copy_stacks(const ip* p, ip* copy) {
    copy->cells_held = 0;
    if (!stack_init(&copy->stackstack, p->stackstack.capacity, sizeof(stack), budget_of(copy)))
        return false;
    copy->stackstack.top = p->stackstack.top;
    const stack* from = reinterpret_cast<const stack*>(p->stackstack.base);
    for (int i = 0; i <= p->stackstack.top; ++i) {
        stack* to = stack_slots(copy) + i;
        if (!stack_init(to, from[i].capacity, sizeof(cell), budget_of(copy))) return false;
        to->top = from[i].top;
        std::memcpy(to->base, from[i].base,
                    static_cast<std::size_t>(from[i].top + 1) * sizeof(cell));
        copy->cells_held += from[i].capacity;
    }
    return true;
}

// The storage a copy of the IP's stacks takes.
static std::size_t stacks_storage(const ip* p) {
    std::size_t bytes = (static_cast<std::size_t>(p->stackstack.capacity) + 1) * sizeof(stack);
    const stack* slots = reinterpret_cast<const stack*>(p->stackstack.base);
    for (int i = 0; i <= p->stackstack.top; ++i)
        bytes += (static_cast<std::size_t>(slots[i].capacity) + 1) * sizeof(cell);
    return bytes;
}

ip* ip_split(const ip* p) {
    if (stacks_storage(p) > mem_room(budget_of(p))) {
        budget_of(p)->reached = true;
        return nullptr;
    }
    ip* copy;
    try {
        copy = new ip(*p);  // its letters' saved meanings are a vector: the copy may throw
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    copy->stackstack = {};
    copy->halted = 0;
    if (!copy_stacks(p, copy)) {
        if (copy->stackstack.base)
            ip_free(copy);
        else
            delete copy;
        return nullptr;
    }
    return copy;
}

void ip_free(ip* p) {
    // The slots that hold storage are the first ones, up to the deepest the stack stack went.
    for (int i = 0; i < p->stackstack.capacity && stack_slots(p)[i].base; ++i)
        stack_release(stack_slots(p) + i, budget_of(p));
    stack_release(&p->stackstack, budget_of(p));
    delete p;
}

int ip_clearstack(ip* p) {
    stack* toss = ip_stack(p);
    if (!toss) return 0;
    stack_clear(toss);
    return 1;
}

static stack* ip_soss(ip* p) { return static_cast<stack*>(stack_read(&p->stackstack, 1)); }

void ip_stop_at_memory_limit(ip* p) {
    budget_of(p)->reached = true;
    p->halted = 1;
    p->instr = 'z';
}

// Grows the cell stack `s` towards room for `needed` cells, within what the growth limit and the
// memory limit leave. When the memory limit cannot afford what the growth limit allows of
// `needed`, the IP stops there.
static bool grow(ip* p, stack* s, std::int64_t needed) {
    const std::int64_t before = s->capacity;
    const std::int64_t spare =
        std::clamp<std::int64_t>(p->cells_limit - p->cells_held, 0, INT32_MAX);
    const std::int64_t affordable = before + static_cast<std::int64_t>(std::min<std::size_t>(
                                                 mem_room(budget_of(p)) / sizeof(cell), INT32_MAX));
    if (affordable < std::min(needed, before + spare)) [[unlikely]] {
        ip_stop_at_memory_limit(p);
        return false;
    }
    if (!stack_grow(s, needed, std::min(before + spare, affordable), budget_of(p))) return false;
    p->cells_held += s->capacity - before;
    return true;
}

// A push onto the cell stack `s` has been dropped: under -w the first one of the run is reported.
static void report_dropped(ip* p, const stack* s) {
    if (!warn || p->reported_full_stack) return;
    p->reported_full_stack = 1;
    std::fprintf(stderr,
                 "zelk warning: stack full (%ld cells) at (%ld,%ld): values are being dropped; "
                 "-mc sets the capacity\n",
                 static_cast<long>(s->capacity), static_cast<long>(p->x), static_cast<long>(p->y));
}

// Room on the cell stack `s` for `count` more cells, growing it as far as that needs and may.
// When it cannot have all of that room, the pushes that follow are going to be dropped.
[[gnu::noinline]] static void grow_or_report(ip* p, stack* s, std::int64_t count) {
    const std::int64_t held = stack_measure(s);
    grow(p, s, held + count);
    if (s->capacity - held < count && !budget_of(p)->reached) report_dropped(p, s);
}

// Before `count` pushes onto `s`: the fast path is one compare.
static void make_room(ip* p, stack* s, std::int64_t count) {
    if (s->capacity - stack_measure(s) < count) [[unlikely]]
        grow_or_report(p, s, count);
}

void ip_push_onto_full(ip* p, stack* s, cell value) {
    if (grow(p, s, stack_measure(s) + 1))
        reinterpret_cast<cell*>(s->base)[++s->top] = value;
    else if (!budget_of(p)->reached)
        report_dropped(p, s);
}

cell ip_pop_from_bottom(ip* p) {
    stack* toss = ip_stack(p);
    if (!toss || toss->top < 0) return 0;
    cell* cells = reinterpret_cast<cell*>(toss->base);
    const cell bottom = cells[0];
    std::memmove(cells, cells + 1, static_cast<std::size_t>(toss->top) * sizeof(cell));
    --toss->top;
    return bottom;
}

int ip_push_under_bottom(ip* p, cell value) {
    stack* toss = ip_stack(p);
    if (!toss) return 0;
    const std::int32_t before = toss->top;
    if (toss->top < toss->capacity - 1)
        reinterpret_cast<cell*>(toss->base)[++toss->top] = value;
    else
        ip_push_onto_full(p, toss, value);
    if (toss->top == before) return 1;  // dropped
    cell* cells = reinterpret_cast<cell*>(toss->base);
    std::memmove(cells + 1, cells, static_cast<std::size_t>(toss->top) * sizeof(cell));
    cells[0] = value;
    return 1;
}

cell ip_pop_soss(ip* p) {
    stack* soss = ip_soss(p);
    void* elem = soss ? stack_pop(soss) : nullptr;
    cell value = 0;
    if (elem) std::memcpy(&value, elem, sizeof value);
    return value;
}

void ip_push_soss(ip* p, cell value) {
    stack* soss = ip_soss(p);
    if (soss && !stack_push(soss, &value)) ip_push_onto_full(p, soss, value);
}

int ip_allocstack(ip* p) {
    stack& stacks = p->stackstack;
    if (stacks.top >= stacks.capacity - 1) return 0;
    stack* fresh = stack_slots(p) + stacks.top + 1;
    if (!fresh->base &&
        (static_cast<std::size_t>(p->maxcells) + 1) * sizeof(cell) > mem_room(budget_of(p))) {
        ip_stop_at_memory_limit(p);
        return 0;
    }
    if (!fresh->base && !init_cell_stack(p, fresh)) return 0;
    fresh->top = -1;
    ++stacks.top;
    return 1;
}

void ip_freestack(ip* p) {
    if (p->stackstack.top >= 0) --p->stackstack.top;
}

int ip_transfer(ip* p, cell count) {
    // The destination is grown first, for as much of the block as it may take.
    if (p->stackstack.top >= 1) {
        stack* to = stack_slots(p) + p->stackstack.top - (count > 0 ? 0 : 1);
        make_room(p, to, cell_magnitude(count));
    }
    const cell filler = 0;
    return stack_stack_transfer(&p->stackstack, count, &filler);
}

void ip_push_zeros(ip* p, cell stack_depth, std::int64_t count) {
    auto* s = static_cast<stack*>(stack_read(&p->stackstack, stack_depth));
    if (!s || count <= 0) return;
    make_room(p, s, count);
    stack_push_zeros(s, count);
}

// Under invert or queue mode a string goes cell by cell, each by the modes.
static bool stack_modes_on(const ip* p) { return (p->modes & (ip_invert | ip_queue)) != 0; }

static void pop_string_by_modes(ip* p, std::string& text) {
    text.clear();
    while (ip_stack_measure(p) > 0) {
        const cell c = ip_pop(p);
        if ((c & 0xff) == 0) break;
        text.push_back(static_cast<char>(c & 0xff));
    }
}

static void push_string_by_modes(ip* p, const char* text) {
    ip_push(p, 0);
    for (std::size_t i = std::strlen(text); i-- > 0;) ip_push(p, static_cast<signed char>(text[i]));
}

void ip_pop_string(ip* p, std::string& text) {
    if (stack_modes_on(p)) [[unlikely]] {
        pop_string_by_modes(p, text);
        return;
    }
    if (stack* toss = ip_stack(p))
        stack_pop_string(toss, text);
    else
        text.clear();
}

void ip_push_string(ip* p, const char* text) {
    if (stack_modes_on(p)) [[unlikely]] {
        push_string_by_modes(p, text);
        return;
    }
    stack* toss = ip_stack(p);
    if (!toss) return;
    make_room(p, toss, static_cast<std::int64_t>(std::strlen(text)) + 1);
    stack_push_string(toss, text);
}

int ip_stack_measure(ip* p) { return stack_measure(ip_stack(p)); }

bool ip_stack_fill_to(ip* p, std::int64_t depth) {
    stack* toss = ip_stack(p);
    if (!toss) return false;
    const std::int64_t missing = depth - stack_measure(toss);
    if (missing <= 0) return true;
    // Asked of the growth limit before anything is allocated, so that a count far beyond it
    // fails at once.
    const std::int64_t most_room = toss->capacity - stack_measure(toss) +
                                   std::max<std::int64_t>(p->cells_limit - p->cells_held, 0);
    if (missing > most_room) return false;
    make_room(p, toss, missing);
    if (toss->capacity - stack_measure(toss) < missing) return false;
    stack_push_zeros(toss, missing);
    cell* cells = reinterpret_cast<cell*>(toss->base);
    std::rotate(cells, cells + toss->top + 1 - missing, cells + toss->top + 1);
    return true;
}

std::int64_t ip_stack_room(ip* p) {
    const stack* toss = ip_stack(p);
    if (!toss) return 0;
    const std::int64_t room = toss->capacity - stack_measure(toss);
    if (p->cells_limit == 0) return room;
    const std::int64_t growth =
        std::min<std::int64_t>({std::max<std::int64_t>(p->cells_limit - p->cells_held, 0),
                                std::int64_t{INT32_MAX} - toss->capacity,
                                static_cast<std::int64_t>(std::min<std::size_t>(
                                    mem_room(budget_of(p)) / sizeof(cell), INT32_MAX))});
    return room + growth;
}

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

}  // namespace ZELK_CELL_NAMESPACE
