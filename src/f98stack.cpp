// The bounded stack: storage handling, 0gnirts conversion and the block transfer between the
// two top stacks of a stack of stacks.
#include "f98stack.h"

#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "f98mem.h"

inline namespace ZELK_CELL_NAMESPACE {

std::size_t stack_physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return SIZE_MAX;
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
}

// Storage the machine could never hold is not asked for: some allocators (AddressSanitizer's)
// end the process rather than report such a request as failed.
static bool beyond_memory(std::size_t bytes) {
    static const std::size_t most_bytes = stack_physical_memory();
    return bytes > most_bytes;
}

int stack_init(stack* s, std::int32_t capacity, std::int32_t elem_size, memory_budget* budget) {
    if (!s || capacity < 0 || elem_size <= 0) return 0;
    // Zeroed (large storage comes zeroed from the system, untouched until used), with the
    // guard element before the bottom.
    std::size_t bytes = static_cast<std::size_t>(capacity) * static_cast<std::size_t>(elem_size);
    if (beyond_memory(bytes) || !mem_take(budget, bytes + elem_size)) return 0;
    auto* storage = static_cast<unsigned char*>(std::calloc(bytes + elem_size, 1));
    if (!storage) {
        mem_give_back(budget, bytes + elem_size);
        return 0;
    }
    s->base = storage + elem_size;
    s->top = -1;
    s->capacity = capacity;
    s->elem_size = elem_size;
    return 1;
}

void stack_release(stack* s, memory_budget* budget) {
    if (!s || !s->base) return;
    std::free(s->base - s->elem_size);
    mem_give_back(budget, (static_cast<std::size_t>(s->capacity) + 1) *
                              static_cast<std::size_t>(s->elem_size));
}

int stack_grow(stack* s, std::int64_t needed, std::int64_t most, memory_budget* budget) {
    most = std::min<std::int64_t>(most, INT32_MAX);
    const std::int64_t wanted =
        std::min(std::max<std::int64_t>(needed, 2 * std::int64_t{s->capacity}), most);
    if (wanted <= s->capacity) return 0;
    const std::size_t bytes =
        static_cast<std::size_t>(wanted) * static_cast<std::size_t>(s->elem_size);
    const std::size_t more = bytes - static_cast<std::size_t>(s->capacity) * s->elem_size;
    if (beyond_memory(bytes) || !mem_take(budget, more)) return 0;
    void* grown = std::realloc(s->base - s->elem_size, bytes + s->elem_size);
    if (!grown) {
        mem_give_back(budget, more);
        return 0;
    }
    s->base = static_cast<unsigned char*>(grown) + s->elem_size;
    s->capacity = static_cast<std::int32_t>(wanted);
    return 1;
}

void* stack_push_placeholder(stack* s) {
    if (s->top >= s->capacity - 1) return nullptr;
    ++s->top;
    void* slot = stack_slot(s, s->top);
    std::memset(slot, 0, static_cast<std::size_t>(s->elem_size));
    return slot;
}

std::int64_t stack_push_zeros(stack* s, std::int64_t count) {
    const std::int64_t pushed = std::clamp<std::int64_t>(count, 0, s->capacity - stack_measure(s));
    if (pushed == 0) return 0;
    std::memset(stack_slot(s, s->top + 1), 0,
                static_cast<std::size_t>(pushed) * static_cast<std::size_t>(s->elem_size));
    s->top += static_cast<std::int32_t>(pushed);
    return pushed;
}

void stack_push_string(stack* s, const char* text) {
    const cell terminator = 0;
    stack_push(s, &terminator);
    for (std::size_t i = std::strlen(text); i-- > 0;) {
        const cell c = static_cast<signed char>(text[i]);
        stack_push(s, &c);
    }
}

void stack_pop_string(stack* s, std::string& text) {
    text.clear();
    while (void* elem = stack_pop(s)) {
        cell c;
        std::memcpy(&c, elem, sizeof c);
        if ((c & 0xff) == 0) break;
        text.push_back(static_cast<char>(c & 0xff));
    }
}

int stack_stack_transfer(stack* stacks, std::int64_t count, const void* filler) {
    if (stack_measure(stacks) < 2) return 0;
    stack* toss = static_cast<stack*>(stack_read(stacks, 0));
    stack* soss = static_cast<stack*>(stack_read(stacks, 1));
    stack* from = count > 0 ? soss : toss;
    stack* to = count > 0 ? toss : soss;
    // The smallest count's magnitude, 2^63, is taken as the largest count: no stack holds either.
    const std::int64_t n = count > 0 ? count
                           : count == std::numeric_limits<std::int64_t>::min()
                               ? std::numeric_limits<std::int64_t>::max()
                               : -count;
    // The block is the top n elements of `from`, the part deeper than its bottom made up by the
    // filler; it goes onto `to` deep end first, until `to` is full.
    const std::int64_t held = stack_measure(from);
    const std::int64_t fillers = std::max<std::int64_t>(n - held, 0);
    std::int64_t room = to->capacity - stack_measure(to);
    for (std::int64_t i = std::min(fillers, room); i > 0; --i) stack_push(to, filler);
    room = std::max<std::int64_t>(room - fillers, 0);
    const std::int64_t first = held - (n - fillers);  // index of the deepest element moved
    const std::int64_t copied = std::min(n - fillers, room);
    if (copied > 0) {
        std::memcpy(stack_slot(to, to->top + 1), stack_slot(from, static_cast<std::int32_t>(first)),
                    static_cast<std::size_t>(copied) * static_cast<std::size_t>(to->elem_size));
        to->top += static_cast<std::int32_t>(copied);
    }
    from->top = static_cast<std::int32_t>(first - 1);
    return 1;
}

}  // namespace ZELK_CELL_NAMESPACE
