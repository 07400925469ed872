// The fingerprint mechanism: reading a fingerprint id from the stack, the library of known
// fingerprints, and the per-letter stacks of saved handlers through which loading rebinds the
// IP's letters A-Z and unloading puts the previous handlers back.
#pragma once

#include "cell.h"
#include "f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

// A fingerprint's load (flag nonzero) and unload (flag 0) function.
using semantics_fn = void (*)(ip*, int);

struct library_entry {
    cell id;  // the name's four letters, the first in the most significant byte
    semantics_fn semantics;
    const char* letters;  // the letters the fingerprint binds, in the order it binds them
    bool extended;        // loads only under -X
    // Reaches files, directories, the environment, the network, processes or the terminal:
    // under -S loading it reflects, as for an unknown fingerprint.
    bool reaches_outside = false;
    // Null, or whether the fingerprint can work in the run of the IP that loads it (a terminal
    // to drive, say); when it cannot, loading it reflects.
    bool (*available)(const ip* p) = nullptr;
};

// Searched from the first row; ended by a row whose id is 0.
extern const library_entry library[];

// The four letters of a fingerprint id, as text (a byte outside 32-126 as '?').
void fingerprint_name(cell id, char (&name)[5]);

// Pops a count and that many cells, folding them into an id (first popped most significant).
cell get_fingerprint(ip* p);
// Runs the library row for `id` with `flag`; 1 when the id is known, else 0.
int fingerprint_semantics(ip* p, cell id, int flag);
// The id of the fingerprint whose handler the letter runs for the IP; 0 when none does (or the
// cell is no letter).
cell fingerprint_of_letter(const ip* p, cell letter);
// 1 when -S, or a run whose platform refuses them, refuses to load the fingerprint `id` (one that
// reaches outside zelk); under -S -w the refusal is named once for each cell.
int fingerprint_refused(ip* p, cell id);
// 1 when `id` is known and can work in the IP's run (library_entry::available).
int fingerprint_available(const ip* p, cell id);
// 1 when `id` is known and every letter it binds has room for one more saved handler.
int fingerprint_has_room(ip* p, cell id);

// The letter stacks, by letter 'A'-'Z' (any other value does nothing). A letter's stack holds
// sem_counts meanings, the one in force (ip::letters) on top; an empty stack reflects. Every load
// pushes onto it, as overload_semantics does, and every unload pops it, as restore_semantics does.
void save_semantics(ip* p, int letter);
void restore_semantics(ip* p, int letter);
void bind_semantics(ip* p, int letter, instruction_fn handler);
void overload_semantics(ip* p, int letter, instruction_fn handler);

// The most meanings a letter's stack holds.
inline constexpr int most_meanings = 26;

// The meaning in force: the letter's own reflect when its stack is empty.
letter_meaning top_meaning(const ip* p, int letter);
// Pushes a meaning onto the letter's stack, keeping the one it covers; 0, changing nothing, when
// the stack is full.
int push_meaning(ip* p, int letter, letter_meaning meaning);
// Exchanges the meanings in force of two letters. An empty stack takes part with a reflect, so it
// holds one meaning afterwards.
void swap_top_meanings(ip* p, int a, int b);

// One row of a fingerprint's table: a letter and the handler it binds.
struct fingerprint_letter {
    char letter;
    instruction_fn handler;
};
// A fingerprint's load (flag nonzero: each row's letter overloaded with its handler) or unload
// (each row's letter restored), over `rows`, which end at a row whose letter is 0. The letters
// are those of the fingerprint's library row, in its order (the unit tests load every row to
// check that it binds just its letters).
void semantics_table(ip* p, int flag, const fingerprint_letter* rows);
// The same for a fingerprint whose letters all run one handler (which can tell them apart by
// p->instr): each of `letters` overloaded with `handler`, or restored.
void semantics_letters(ip* p, int flag, const char* letters, instruction_fn handler);

}  // namespace ZELK_CELL_NAMESPACE
