// Fingerprint loading and unloading. The handler in force for a letter is the IP's own
// (ip::letters); each load saves the handler it replaces on the letter's stack in the IP, and
// each unload pops that stack back, whichever fingerprint pushed the top.
#include "f98fp.h"

#include "f98i.h"
#include "fingerprints/BOOL.h"
#include "fingerprints/INDV.h"
#include "fingerprints/JSTR.h"
#include "fingerprints/MODU.h"
#include "fingerprints/NULL.h"
#include "fingerprints/ORTH.h"
#include "fingerprints/REFC.h"
#include "fingerprints/ROMA.h"
#include "fingerprints/STRN.h"
#include "flags.h"

inline namespace ZELK_CELL_NAMESPACE {

const library_entry library[] = {
    {0x524F4D41, semantics_ROMA, ROMA_letters, false},
    {0x4E554C4C, semantics_NULL, NULL_letters, false},
    {0x424F4F4C, semantics_BOOL, BOOL_letters, true},
    {0x4D4F4455, semantics_MODU, MODU_letters, true},
    {0x4F525448, semantics_ORTH, ORTH_letters, true},
    {0x52454643, semantics_REFC, REFC_letters, true},
    {0x5354524E, semantics_STRN, STRN_letters, true},
    {0x4A535452, semantics_JSTR, JSTR_letters, true},
    {0x494E4456, semantics_INDV, INDV_letters, true},
    {0x504E5452, semantics_INDV, INDV_letters, true},  // PNTR, INDV's old name
    {0, nullptr, nullptr, false},
};

// Without -X only the rows that are not `extended` are there.
static const library_entry* find_fingerprint(cell id) {
    if (id == 0) return nullptr;
    for (const library_entry* row = library; row->id != 0; ++row)
        if (row->id == id && (extended || !row->extended)) return row;
    return nullptr;
}

// Once the TOSS is empty every further pop gives 0, and one such step for each byte of a cell
// shifts every bit out of the id: a count of any size ends promptly.
cell get_fingerprint(ip* p) {
    p->tmp_a = ip_pop(p);
    p->tmp_b = 0;
    for (; p->tmp_a > 0 && ip_stack_measure(p) > 0; --p->tmp_a)
        p->tmp_b = cell_add(cell_mul(p->tmp_b, 256), ip_pop(p));
    for (std::size_t shifts = 0; p->tmp_a > 0 && shifts < sizeof(cell); --p->tmp_a, ++shifts)
        p->tmp_b = cell_mul(p->tmp_b, 256);
    return p->tmp_b;
}

int fingerprint_semantics(ip* p, cell id, int flag) {
    const library_entry* row = find_fingerprint(id);
    if (!row) return 0;
    row->semantics(p, flag);
    return 1;
}

int fingerprint_has_room(ip* p, cell id) {
    const library_entry* row = find_fingerprint(id);
    if (!row) return 0;
    for (const char* letter = row->letters; *letter; ++letter)
        if (p->sem_counts[*letter - 'A'] >= 26) return 0;
    return 1;
}

static bool is_letter(int letter) { return letter >= 'A' && letter <= 'Z'; }

void save_semantics(ip* p, int letter) {
    if (!is_letter(letter)) return;
    int& count = p->sem_counts[letter - 'A'];
    p->sem_slots[letter - 'A'][count++] = p->letters[letter - 'A'];
}

void restore_semantics(ip* p, int letter) {
    if (!is_letter(letter)) return;
    int& count = p->sem_counts[letter - 'A'];
    if (count < 1) return;
    p->letters[letter - 'A'] = p->sem_slots[letter - 'A'][--count];
}

void bind_semantics(ip* p, int letter, instruction_fn handler) {
    if (is_letter(letter)) p->letters[letter - 'A'] = handler;
}

void overload_semantics(ip* p, int letter, instruction_fn handler) {
    save_semantics(p, letter);
    bind_semantics(p, letter, handler);
}

}  // namespace ZELK_CELL_NAMESPACE
