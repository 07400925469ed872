// The instruction pointer: creation and release, and the stack-stack accessors. Its motion is
// in f98ip_motion.cpp.
#include "f98ip.h"

#include <cstring>
#include <new>

static stack* stack_slots(ip* p) { return reinterpret_cast<stack*>(p->stackstack.base); }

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
    // The slots that hold storage are the first ones, up to the deepest the stack stack went.
    for (int i = 0; i < p->stackstack.capacity && stack_slots(p)[i].base; ++i)
        stack_release(stack_slots(p) + i);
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
    stack& stacks = p->stackstack;
    if (stacks.top >= stacks.capacity - 1) return 0;
    stack* fresh = stack_slots(p) + stacks.top + 1;
    if (!fresh->base && !stack_init(fresh, p->maxcells, sizeof(cell))) return 0;
    fresh->top = -1;
    ++stacks.top;
    return 1;
}

void ip_freestack(ip* p) {
    if (p->stackstack.top >= 0) --p->stackstack.top;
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
