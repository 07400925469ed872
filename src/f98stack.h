// The bounded stack: one record type for every stack of the interpreter. Its element size is
// fixed at initialisation, and so is its capacity unless its owner enlarges the storage with
// stack_grow. Cell stacks hold cells; the stack stack holds `stack` records by value. A full
// stack refuses pushes, an empty one gives null on pop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cell.h"
#include "f98mem.h"

inline namespace ZELK_CELL_NAMESPACE {

// The storage has one element more, before the bottom, that is never part of the stack: a guard
// that code keeping the top element elsewhere may write it back to, and read it from, whether
// the stack is empty or not (index -1).
struct stack {
    unsigned char* base;     // room for `capacity` elements of `elem_size` bytes; owned
    std::int32_t top;        // index of the top element; -1 when empty
    std::int32_t capacity;   // greatest number of elements the storage holds now
    std::int32_t elem_size;  // bytes per element
};

// The machine's physical memory in bytes; the largest size_t when it cannot be told. Storage
// beyond it is never asked for.
std::size_t stack_physical_memory();

// The storage of a stack is counted in the memory budget given when it is made, grown and
// released: the same budget each time.
int stack_init(stack* s, std::int32_t capacity, std::int32_t elem_size, memory_budget* budget);
void stack_release(stack* s, memory_budget* budget);

// Enlarges the storage to hold `needed` elements: to twice its capacity, or to `needed` when that
// is more, but never beyond `most` elements. 1 when the storage grew (perhaps to less than
// `needed`), 0 when it cannot: the capacity is `most` already, or no storage can be had; the
// stack is then as it was. The elements are kept, but they may have moved: a reference into the
// storage does not outlive a call.
int stack_grow(stack* s, std::int64_t needed, std::int64_t most, memory_budget* budget);

inline unsigned char* stack_slot(const stack* s, std::int32_t index) {
    return s->base + static_cast<std::size_t>(index) * static_cast<std::size_t>(s->elem_size);
}

inline int stack_push(stack* s, const void* elem) {
    if (s->top >= s->capacity - 1) return 0;
    ++s->top;
    std::memcpy(stack_slot(s, s->top), elem, static_cast<std::size_t>(s->elem_size));
    return 1;
}

// The element just removed (readable until the next push), or null when empty.
inline void* stack_pop(stack* s) {
    if (s->top < 0) return nullptr;
    return stack_slot(s, s->top--);
}

void* stack_push_placeholder(stack* s);

// Pushes up to `count` elements of zero bytes, as many as there is room for; returns how many.
std::int64_t stack_push_zeros(stack* s, std::int64_t count);

// The element |depth| places below the top, or null beyond the bottom.
inline void* stack_read(const stack* s, std::int64_t depth) {
    const std::uint64_t d =
        depth < 0 ? 0 - static_cast<std::uint64_t>(depth) : static_cast<std::uint64_t>(depth);
    if (s->top < 0 || d > static_cast<std::uint64_t>(s->top)) return nullptr;
    return stack_slot(s, s->top - static_cast<std::int32_t>(d));
}

inline std::int32_t stack_measure(const stack* s) { return s ? s->top + 1 : 0; }

inline void stack_clear(stack* s) {
    if (s) s->top = -1;
}

// Pushes `text` as a 0gnirts: a 0 cell, then the bytes last to first (sign-extended).
void stack_push_string(stack* s, const char* text);

// Pops a 0gnirts into `text`, whole: bytes (low 8 bits of each element) up to an element whose
// low 8 bits are 0, which is consumed, or down to the bottom of the stack.
void stack_pop_string(stack* s, std::string& text);

// Moves a block between the top stack (TOSS) and the one below (SOSS) of a stack of stacks:
// count > 0 from SOSS to TOSS, count < 0 from TOSS to SOSS, order kept, missing elements made
// up by `filler` at the deep end. Returns 0 with fewer than two stacks, else 1.
int stack_stack_transfer(stack* stacks, std::int64_t count, const void* filler);

}  // namespace ZELK_CELL_NAMESPACE
