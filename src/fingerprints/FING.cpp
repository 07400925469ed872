// FING: a program works on the stacks of meanings of single letters (f98fp.h). A letter is named
// by 0-25 or by its character 'A'-'Z'; any other value makes the instruction reflect, once it has
// popped all it pops.
//   X (a b -- )     exchanges the meanings in force of a and b
//   Y (a -- )       pops a's stack; popping an empty one does nothing
//   Z (src dst -- ) pushes a copy of src's meaning in force onto dst (a reflect when src's stack
//                   is empty); a full stack at dst reflects
#include "FING.h"

#include "../f98fp.h"

inline namespace ZELK_CELL_NAMESPACE {

// The letter a cell names, or 0 when it names none.
static int named_letter(cell c) {
    if (c >= 0 && c < 26) return static_cast<int>('A' + c);
    if (c >= 'A' && c <= 'Z') return static_cast<int>(c);
    return 0;
}

static void fing_swap(ip* p) {
    const int b = named_letter(ip_pop(p));
    const int a = named_letter(ip_pop(p));
    if (!a || !b) {
        ip_reverse(p);
        return;
    }
    swap_top_meanings(p, a, b);
}

static void fing_drop(ip* p) {
    const int a = named_letter(ip_pop(p));
    if (!a) {
        ip_reverse(p);
        return;
    }
    restore_semantics(p, a);
}

static void fing_push(ip* p) {
    const int dst = named_letter(ip_pop(p));
    const int src = named_letter(ip_pop(p));
    if (!src || !dst || !push_meaning(p, dst, top_meaning(p, src))) ip_reverse(p);
}

static constexpr fingerprint_letter FING_table[] = {
    {'X', fing_swap},
    {'Y', fing_drop},
    {'Z', fing_push},
    {0, nullptr},
};

void semantics_FING(ip* p, int flag) { semantics_table(p, flag, FING_table); }

}  // namespace ZELK_CELL_NAMESPACE
