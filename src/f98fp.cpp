// Fingerprint loading and unloading. The handler in force for a letter is the IP's own
// (ip::letters); each load saves the handler it replaces on the letter's stack in the IP, and
// each unload pops that stack back, whichever fingerprint pushed the top.
#include "f98fp.h"

#include <cstddef>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "f98i.h"
#include "fingerprints/3DSP.h"
#include "fingerprints/BASE.h"
#include "fingerprints/BOOL.h"
#include "fingerprints/CPLI.h"
#include "fingerprints/DATE.h"
#include "fingerprints/DIRF.h"
#include "fingerprints/EVAR.h"
#include "fingerprints/FILE.h"
#include "fingerprints/FING.h"
#include "fingerprints/FIXP.h"
#include "fingerprints/FPDP.h"
#include "fingerprints/FPSP.h"
#include "fingerprints/FRTH.h"
#include "fingerprints/HRTI.h"
#include "fingerprints/IIPC.h"
#include "fingerprints/IMAP.h"
#include "fingerprints/INDV.h"
#include "fingerprints/JSTR.h"
#include "fingerprints/LONG.h"
#include "fingerprints/MODE.h"
#include "fingerprints/MODU.h"
#include "fingerprints/MVRS.h"
#include "fingerprints/NULL.h"
#include "fingerprints/ORTH.h"
#include "fingerprints/PERL.h"
#include "fingerprints/REFC.h"
#include "fingerprints/REXP.h"
#include "fingerprints/ROMA.h"
#include "fingerprints/SCKE.h"
#include "fingerprints/SETS.h"
#include "fingerprints/SOCK.h"
#include "fingerprints/STRN.h"
#include "fingerprints/SUBR.h"
#include "fingerprints/TIME.h"
#include "fingerprints/TOYS.h"
#include "fingerprints/TRDS.h"
#include "fingerprints/TURT.h"
#include "flags.h"
#include "run_record.h"
#if ZELK_TERMINAL_FINGERPRINTS
#include "fingerprints/NCRS.h"
#include "fingerprints/TERM.h"
#endif

// Maps a fingerprint id to a row of a fixed table and, through that row's function, rebinds or
// restores letters of one IP. Loading and unloading share the same path, told apart by a flag. The
// state lives in the IP: `letters` holds the meanings in force, `sem_slots` the covered ones,
// `sem_counts` how many are covered, and `loading` the id being processed. The checks for refusal,
// availability and room must come before a load, as `(` does it, because the load makes none of
// them itself.
inline namespace ZELK_CELL_NAMESPACE {

// Fields left out at the end of a row take their defaults: the fingerprint does not reach outside
// and is available everywhere. Two ids may share one function and letter list, as INDV's do; the
// bound letters still record the id that was asked for.
const library_entry library[] = {
    {0x524F4D41, semantics_ROMA, ROMA_letters, false},
    {0x4E554C4C, semantics_NULL, NULL_letters, false},
    {0x46505350, semantics_FPSP, FPSP_letters, true},
    {0x46504450, semantics_FPDP, FPDP_letters, true},
    {0x4C4F4E47, semantics_LONG, LONG_letters, true},
    {0x46495850, semantics_FIXP, FIXP_letters, true},
    {0x33445350, semantics_3DSP, _3DSP_letters, true},
    {0x43504C49, semantics_CPLI, CPLI_letters, true},
    {0x544F5953, semantics_TOYS, TOYS_letters, true},
    {0x46494E47, semantics_FING, FING_letters, true},
    {0x42415345, semantics_BASE, BASE_letters, true},
    {0x44415445, semantics_DATE, DATE_letters, true},
    {0x46525448, semantics_FRTH, FRTH_letters, true},
    {0x48525449, semantics_HRTI, HRTI_letters, true},
    {0x49495043, semantics_IIPC, IIPC_letters, true},
    {0x53455453, semantics_SETS, SETS_letters, true},
    {0x53554252, semantics_SUBR, SUBR_letters, true},
    {0x54494D45, semantics_TIME, TIME_letters, true},
    {0x424F4F4C, semantics_BOOL, BOOL_letters, true},
    {0x4D4F4455, semantics_MODU, MODU_letters, true},
    {0x4F525448, semantics_ORTH, ORTH_letters, true},
    {0x52454643, semantics_REFC, REFC_letters, true},
    {0x5354524E, semantics_STRN, STRN_letters, true},
    {0x4A535452, semantics_JSTR, JSTR_letters, true},
    {0x494E4456, semantics_INDV, INDV_letters, true},
    {0x504E5452, semantics_INDV, INDV_letters, true},  // PNTR, INDV's old name
    {0x46494C45, semantics_FILE, FILE_letters, true, true},
    {0x44495246, semantics_DIRF, DIRF_letters, true, true},
    {0x45564152, semantics_EVAR, EVAR_letters, true, true},
    {0x52455850, semantics_REXP, REXP_letters, true},
    {0x5045524C, semantics_PERL, PERL_letters, true, true},
    {0x54555254, semantics_TURT, TURT_letters, true, true},
#if ZELK_TERMINAL_FINGERPRINTS
    {0x5445524D, semantics_TERM, TERM_letters, true, true, TERM_available},
    {0x4E435253, semantics_NCRS, NCRS_letters, true, true, NCRS_available},
#endif
    {0x534F434B, semantics_SOCK, SOCK_letters, true, true},
    {0x53434B45, semantics_SCKE, SCKE_letters, true, true},
    {0x494D4150, semantics_IMAP, IMAP_letters, true},
    {0x4D4F4445, semantics_MODE, MODE_letters, true},
    {0x4D565253, semantics_MVRS, MVRS_letters, true, false, MVRS_available},
    {0x54524453, semantics_TRDS, TRDS_letters, true, false, TRDS_available},
    {0, nullptr, nullptr, false},
};

// Without -X only the rows that are not `extended` are there.
static const library_entry* find_fingerprint(cell id) {
    if (id == 0) return nullptr;
    // An extended row is passed over without -X, so every caller sees it as an unknown id, for
    // unloading as well as loading.
    for (const library_entry* row = library; row->id != 0; ++row)
        if (row->id == id && (extended || !row->extended)) return row;
    return nullptr;
}

// Once the TOSS is empty every further pop gives 0, and one such step for each byte of a cell
// shifts every bit out of the id: a count of any size ends promptly.
cell get_fingerprint(ip* p) {
    // A count of 0 or less pops nothing more and gives id 0, which no row has. With count 4 and
    // pops 0x52, 0x4F, 0x4D, 0x41 the value grows 0x52, 0x524F, 0x524F4D, 0x524F4D41.
    p->tmp_a = ip_pop(p);
    p->tmp_b = 0;
    for (; p->tmp_a > 0 && ip_stack_measure(p) > 0; --p->tmp_a)
        p->tmp_b = cell_add(cell_mul(p->tmp_b, 256), ip_pop(p));
    // Each step stands for popping a 0. If the TOSS held only 0x41 under a count of 3, two steps
    // remain and the id is 0x410000.
    for (std::size_t shifts = 0; p->tmp_a > 0 && shifts < sizeof(cell); --p->tmp_a, ++shifts)
        p->tmp_b = cell_mul(p->tmp_b, 256);
    return p->tmp_b;
}

int fingerprint_semantics(ip* p, cell id, int flag) {
    const library_entry* row = find_fingerprint(id);
    if (!row) return 0;
    // bind_semantics stamps this id on each letter it binds, so it must be set before the row's
    // function runs. Clearing it afterwards gives later bindings id 0.
    p->loading = id;
    row->semantics(p, flag);
    p->loading = 0;
    return 1;
}

cell fingerprint_of_letter(const ip* p, cell letter) {
    return letter >= 'A' && letter <= 'Z' ? p->letters[letter - 'A'].fingerprint : 0;
}

int fingerprint_refused(ip* p, cell id) {
    const library_entry* row = find_fingerprint(id);
    if (!row || !row->reaches_outside) return 0;
    // An unknown id has already returned 0, leaving the rejection to the other checks. The
    // platform's refusal comes before the sandbox test and prints no warning.
    if (!p->run->platform.outside_fingerprints) return 1;
    if (!sandbox) return 0;
    // The insertion succeeds only the first time a cell is refused. The set is shared with the
    // refusals of `=`, `i` and `o`, so a cell named for one of those is not named again here.
    if (warn && p->run->refusals_named.insert({p->x, p->y}).second) {
        char name[5];
        fingerprint_name(id, name);
        std::fprintf(stderr, "zelk warning: fingerprint %s refused in the sandbox at (%ld,%ld)\n",
                     name, static_cast<long>(p->x), static_cast<long>(p->y));
    }
    return 1;
}

int fingerprint_available(const ip* p, cell id) {
    const library_entry* row = find_fingerprint(id);
    return row && (!row->available || row->available(p));
}

static bool is_letter(int letter) { return letter >= 'A' && letter <= 'Z'; }

// Makes the IP's rows of saved meanings if it has none yet; false when there is no memory for
// them.
static bool has_slots(ip* p) {
    if (!p->sem_slots.empty()) return true;
    try {
        // One allocation of 26 * 26 = 676 meanings serves all letters. If it fails the vector
        // stays empty, so a later call tries again.
        p->sem_slots.resize(std::size_t{26} * most_meanings);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Rows lie one after another by letter: 'C' with index 3 is element 2 * 26 + 3 = 55. The caller
// must have checked the letter and index and made the rows with has_slots.
static letter_meaning& slot(ip* p, int letter, int index) {
    return p->sem_slots[static_cast<std::size_t>(letter - 'A') * most_meanings +
                        static_cast<std::size_t>(index)];
}

int fingerprint_has_room(ip* p, cell id) {
    const library_entry* row = find_fingerprint(id);
    if (!row || !has_slots(p)) return 0;
    // Looking at every letter before any is bound keeps a load from stopping halfway. A count of
    // 25 still has room, 26 has none.
    for (const char* letter = row->letters; *letter; ++letter)
        if (p->sem_counts[*letter - 'A'] >= most_meanings) return 0;
    return 1;
}

void fingerprint_name(cell id, char (&name)[5]) {
    for (int i = 0; i < 4; ++i) {
        // Shifting the unsigned form brings in zeros for a negative id. Only the low 32 bits are
        // shown, also with 64-bit cells.
        const auto byte = static_cast<int>((static_cast<ucell>(id) >> (8 * (3 - i))) & 0xff);
        name[i] = byte >= 32 && byte <= 126 ? static_cast<char>(byte) : '?';
    }
    name[4] = '\0';
}

// A letter whose row is full, or an IP with no memory for its rows, saves nothing.
void save_semantics(ip* p, int letter) {
    if (!is_letter(letter) || !has_slots(p)) return;
    int& count = p->sem_counts[letter - 'A'];
    if (count >= most_meanings) return;
    // Slots 0 to count - 1 hold the covered meanings, oldest first; the one in force is never
    // among them. The first save therefore puts the initial reflect in slot 0.
    slot(p, letter, count++) = p->letters[letter - 'A'];
}

void restore_semantics(ip* p, int letter) {
    if (!is_letter(letter)) return;
    int& count = p->sem_counts[letter - 'A'];
    // Unloading a letter with nothing saved leaves its meaning as it is. A count of at least 1
    // also implies that the rows exist.
    if (count < 1) return;
    p->letters[letter - 'A'] = slot(p, letter, --count);
}

void bind_semantics(ip* p, int letter, instruction_fn handler) {
    // Replaces the meaning in force without saving it. The letter is recorded because fi_letter
    // puts it in `instr` when the meaning is later run from another letter.
    if (is_letter(letter)) p->letters[letter - 'A'] = {handler, letter, p->loading};
}

void overload_semantics(ip* p, int letter, instruction_fn handler) {
    // Saving must come first, or the new handler would be saved in place of the one it covers.
    save_semantics(p, letter);
    bind_semantics(p, letter, handler);
}

letter_meaning top_meaning(const ip* p, int letter) {
    // Letter 0 tells fi_letter to run the handler with `instr` unchanged.
    if (!is_letter(letter)) return {fi_unimp, 0, 0};
    return p->letters[letter - 'A'];
}

int push_meaning(ip* p, int letter, letter_meaning meaning) {
    // Tested before saving, since save_semantics gives no sign when it saves nothing and the
    // assignment would then lose the covered meaning.
    if (!is_letter(letter) || p->sem_counts[letter - 'A'] >= most_meanings || !has_slots(p))
        return 0;
    save_semantics(p, letter);
    p->letters[letter - 'A'] = meaning;
    return 1;
}

void swap_top_meanings(ip* p, int a, int b) {
    if (!is_letter(a) || !is_letter(b)) return;
    // An empty stack's meaning in force is the reflect it starts with: saving it first gives the
    // stack that reflect as a meaning of its own, which the exchange then replaces.
    if (p->sem_counts[a - 'A'] == 0) save_semantics(p, a);
    // If A has one meaning and B none, B's count becomes 1; after the exchange B runs A's handler
    // and A reflects, and restoring B brings its reflect back.
    if (p->sem_counts[b - 'A'] == 0) save_semantics(p, b);
    std::swap(p->letters[a - 'A'], p->letters[b - 'A']);
}

static void load_or_unload_letter(ip* p, int flag, int letter, instruction_fn handler) {
    if (flag)
        overload_semantics(p, letter, handler);
    else
        restore_semantics(p, letter);
}

void semantics_table(ip* p, int flag, const fingerprint_letter* rows) {
    // Unloading walks the rows in the same order as loading, which is sound because each letter
    // has its own stack. The handler is ignored then.
    for (const fingerprint_letter* row = rows; row->letter; ++row)
        load_or_unload_letter(p, flag, row->letter, row->handler);
}

void semantics_letters(ip* p, int flag, const char* letters, instruction_fn handler) {
    for (const char* letter = letters; *letter; ++letter)
        load_or_unload_letter(p, flag, *letter, handler);
}

}  // namespace ZELK_CELL_NAMESPACE
