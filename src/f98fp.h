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
};

// Searched from the first row; ended by a row whose id is 0.
extern const library_entry library[];

// Pops a count and that many cells, folding them into an id (first popped most significant).
cell get_fingerprint(ip* p);
// Runs the library row for `id` with `flag`; 1 when the id is known, else 0.
int fingerprint_semantics(ip* p, cell id, int flag);
// 1 when `id` is known and every letter it binds has room for one more saved handler.
int fingerprint_has_room(ip* p, cell id);

void save_semantics(ip* p, int letter);
void restore_semantics(ip* p, int letter);
void bind_semantics(ip* p, int letter, instruction_fn handler);
void overload_semantics(ip* p, int letter, instruction_fn handler);

// One row of a fingerprint's table: a letter and the handler it binds.
struct fingerprint_letter {
    char letter;
    instruction_fn handler;
};
// A fingerprint's load (flag nonzero: each row's letter overloaded with its handler) or unload
// (each row's letter restored), over `rows`, which end at a row whose letter is 0.
void semantics_table(ip* p, int flag, const fingerprint_letter* rows);

}  // namespace ZELK_CELL_NAMESPACE
