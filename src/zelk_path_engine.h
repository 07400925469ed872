// The compiled engine's parts shared by its three files (zelk_path.cpp: the engine record and
// what drops paths; zelk_path_compile.cpp: compiling a path; zelk_path_exec.cpp: running paths):
// the operations and paths, the references to paths, what the engine keeps per block, and the
// engine record itself.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bf98spc.h"
#include "cell.h"
#include "f98i.h"
#include "f98i_plain.h"
#include "f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace zelk_path_engine {

inline constexpr std::uint32_t kills_before_general = 16;  // per block

// The budget of compiling and watching paths. Its work is counted in steps: each cell a
// compile walks over (a block that does not exist, passed at once, counts one), each operation
// compiled, each entry of what a path relies on. The first free_work steps are free (the
// programs of the benchmarks need a tenth of them at most); beyond them a path is compiled only
// while the work stays within what has been run, at one step for every ticks_per_step ticks.
// Otherwise the general loop runs on from where no path is, so that paths compiled once and
// hardly run again (a long row entered at a new point every round) cost about what running
// their ticks would. One path stops at most_work_per_path steps, so that no single path goes
// far past the budget.
inline constexpr long long free_work = 1 << 14;
inline constexpr long long ticks_per_step = 32;
inline constexpr long long most_work_per_path = free_work / 2;

// ---- directions --------------------------------------------------------------------------

// A path runs with one of the four cardinal deltas, which the engine keeps as its index here
// (an operation's `dir`, an exit's, the entries of a position).
inline constexpr std::array<plain::delta, 4> directions = {plain::east, plain::south, plain::west,
                                                           plain::north};
constexpr plain::delta delta_of(int dir) { return directions[dir]; }
// The index of a delta, or -1 for one that is not cardinal (no path runs with it). The turns and
// branches of a cardinal delta are cardinal.
constexpr int direction_of(plain::delta d) {
    for (int dir = 0; dir < 4; ++dir)
        if (d == directions[dir]) return dir;
    return -1;
}

// ---- operations and paths ----------------------------------------------------------------

// Every compiled operation, once: the enum of operation kinds, the label table of
// engine::execute and the operations' names are made from this list, so that they cannot
// disagree. S(name) is an operation of its own, run by the code at `do_name`; the stack
// instructions' operations, one per row of FI_STACK_INSTRUCTIONS and named as in it, are S rows
// too. F(family) is a family of fused arithmetic: one operation per row of FI_BINARY_INSTRUCTIONS,
// in that order, run by the code at `do_family_add`, `do_family_sub` and so on. What each
// operation is made of is shape_of below.
//
// Each row says what the operation does in the order its instructions ran ("op": the family
// member's binary instruction; "a pushed": a push of the op's operand a), what its operands a, b
// and c hold where it uses them, and, for those that end a path, the exits it takes, in the order
// of `out`. Every other operation goes on to the next. A cell named by (a, b) is the one at those
// coordinates: the operation keeps its block (`block`, `index`) when that existed at compile time.
// clang-format off
#define PATH_OPERATIONS(S, F) \
    S(push)           /* a pushed: a constant (or folded), a `'`'s or a one-cell literal's cell */ \
    S(push_many)      /* a literal's cells pushed: b of them, from the path's data[a] */ \
    F(binary)         /* op */ \
    F(imm)            /* a pushed, op */ \
    F(cell)           /* the cell (a, b) pushed, op */ \
    F(cell_imm)       /* the cell (a, b) pushed, c pushed, op */ \
    F(imm_add)        /* a pushed, op, `+` */ \
    F(dup_imm)        /* `:`, a pushed, op */ \
    F(imm_dup)        /* a pushed, op, `:` */ \
    F(dup_cell)       /* `:`, the cell (a, b) pushed, op */ \
    F(swap_cell)      /* `\`, the cell (a, b) pushed, op */ \
    F(imm_dup_branch) /* a pushed, op, `:`, then as branch; exits as branch */ \
    FI_STACK_INSTRUCTIONS(PATH_STACK_OPERATION, S) /* the row's instruction */ \
    S(clear)          /* `n` */ \
    S(get)            /* `g` */ \
    S(get_imm)        /* `g` of the cell (a, b), whose coordinates constants pushed */ \
    S(push_get_imm)   /* c pushed, then as get_imm */ \
    S(add_get)        /* `+`, `g` */ \
    S(add_add)        /* `+`, `+` */ \
    S(put)            /* `p` */ \
    S(put_imm)        /* `p` to the cell (a, b), whose coordinates constants pushed */ \
    S(dup_put_imm)    /* `:`, then as put_imm */ \
    S(quote)          /* `'` of the cell (a, b), which changed under paths: read as it runs */ \
    S(rewritten)      /* the cell (a, b), which changed under paths: run as what it holds then */ \
    S(call)           /* the handler of the instruction a */ \
    S(iterate)        /* a pushed as a count, `k` of the plain instruction c (0: skips) */ \
    S(begin_block)    /* a pushed as a count, `{` */ \
    S(end_block)      /* a pushed as a count, `}` */ \
    S(under)          /* a pushed as a count, `u` */ \
    S(halt)           /* `@` */ \
    S(branch)         /* `_` or `|`; exits: for a cell popped that is not 0, for 0 */ \
    S(dup_branch)     /* `:`, then as branch; exits as branch */ \
    S(not_branch)     /* `!`, then as branch; exits as branch */ \
    S(compare)        /* `w`; exits: in the order of plain::comparison */ \
    S(random)         /* `?`; exits: in the order of plain::random_ways */ \
    S(exit)           /* nothing; exit: the path's one way on */
// clang-format on
#define PATH_STACK_OPERATION(S, character, name) S(name)

enum op_kind : std::uint8_t {
#define PATH_OP_KIND(name) k_##name,
#define PATH_OP_FAMILY(family) k_##family, k_##family##_last = k_##family + plain::binary_count - 1,
    PATH_OPERATIONS(PATH_OP_KIND, PATH_OP_FAMILY)
#undef PATH_OP_KIND
#undef PATH_OP_FAMILY
        op_kind_count
};

// The families of fused arithmetic: the first kind of each, and the member for the binary
// instruction of row `binary` of FI_BINARY_INSTRUCTIONS.
constexpr bool in_family(op_kind kind, op_kind family) {
    return kind >= family && kind < family + plain::binary_count;
}
constexpr op_kind family_member(op_kind family, int binary) {
    return static_cast<op_kind>(family + binary);
}

// The row of FI_BINARY_INSTRUCTIONS of a family member's binary instruction; -1 outside the
// families.
constexpr int binary_row(op_kind kind) {
#define PATH_OP_NOT_A_FAMILY(name)
#define PATH_OP_FAMILY_ROW(family) \
    if (in_family(kind, k_##family)) return kind - k_##family;
    PATH_OPERATIONS(PATH_OP_NOT_A_FAMILY, PATH_OP_FAMILY_ROW)
#undef PATH_OP_NOT_A_FAMILY
#undef PATH_OP_FAMILY_ROW
    return -1;
}

// The name of each kind, for a dump of compiled paths: "dup", or "imm:add" for a family member.
const char* op_name(op_kind kind);

// The operation of each row of FI_STACK_INSTRUCTIONS, and the row of such an operation (-1 for
// any other).
inline constexpr std::array<op_kind, plain::stack_count> stack_operations = {
#define PATH_STACK_KIND(context, character, name) k_##name,
    FI_STACK_INSTRUCTIONS(PATH_STACK_KIND, _)
#undef PATH_STACK_KIND
};
constexpr int stack_row(op_kind kind) {
    for (int row = 0; row < plain::stack_count; ++row)
        if (stack_operations[row] == kind) return row;
    return -1;
}

// ---- what an operation is made of ------------------------------------------------------------

// The parts of an operation, in the order its instructions run: pushes of its operands (a and c
// of the op, the cell at its constant coordinates), plain instructions, and `g`. The fast form
// of every operation with parts is built from them, and so is the room it needs.
enum class part : std::uint8_t {
    operand_a,  // pushes o->a
    operand_c,  // pushes o->c
    fetched,    // pushes the cell at the constant coordinates (o->a, o->b)
    binary,     // the family's binary instruction
    add,        // `+`
    get,        // `g` (fi_get_cell)
// Then one part for each row of FI_STACK_INSTRUCTIONS, named as in it.
#define PATH_STACK_PART(context, character, name) name,
    FI_STACK_INSTRUCTIONS(PATH_STACK_PART, _)
#undef PATH_STACK_PART
};

// The row of FI_STACK_INSTRUCTIONS of a part, or -1 for a part that is none of them.
constexpr int stack_row(part x) {
    const int row = static_cast<int>(x) - static_cast<int>(part::get) - 1;
    return row >= 0 ? row : -1;
}
constexpr part stack_part(int row) {
    return static_cast<part>(static_cast<int>(part::get) + 1 + row);
}

struct op_shape {
    std::uint8_t count = 0;  // parts; 0: the operation's code is all its own
    std::array<part, 3> parts{};
    bool then_pops = false;           // its code pops the result of the parts (a branch, a store)
    bool one_instruction = false;     // it stands for one instruction, unless folded
    bool stores_at_constant = false;  // its instructions pushed the coordinates of a `p` too
};

constexpr op_shape shape_of(op_kind kind) {
    using enum part;
    auto make = [](std::initializer_list<part> parts, bool then_pops, bool one) {
        op_shape shape;
        for (part x : parts) shape.parts[shape.count++] = x;
        shape.then_pops = then_pops;
        shape.one_instruction = one;
        return shape;
    };
    auto stores_at = [](op_shape shape) {
        shape.stores_at_constant = true;
        return shape;
    };
    if (in_family(kind, k_binary)) return make({binary}, false, true);
    if (in_family(kind, k_imm)) return make({operand_a, binary}, false, false);
    if (in_family(kind, k_cell)) return make({fetched, binary}, false, false);
    if (in_family(kind, k_cell_imm)) return make({fetched, operand_c, binary}, false, false);
    if (in_family(kind, k_imm_add)) return make({operand_a, binary, add}, false, false);
    if (in_family(kind, k_dup_imm)) return make({dup, operand_a, binary}, false, false);
    if (in_family(kind, k_imm_dup)) return make({operand_a, binary, dup}, false, false);
    if (in_family(kind, k_dup_cell)) return make({dup, fetched, binary}, false, false);
    if (in_family(kind, k_swap_cell)) return make({swap, fetched, binary}, false, false);
    if (in_family(kind, k_imm_dup_branch)) return make({operand_a, binary, dup}, true, false);
    if (const int row = stack_row(kind); row >= 0) return make({stack_part(row)}, false, true);
    switch (kind) {
        case k_push: return make({operand_a}, false, true);
        case k_get: return make({get}, false, true);
        case k_get_imm: return make({fetched}, false, false);
        case k_push_get_imm: return make({operand_c, fetched}, false, false);
        case k_add_get: return make({add, get}, false, false);
        case k_add_add: return make({add, add}, false, false);
        case k_put_imm: return stores_at(make({}, true, false));
        case k_dup_put_imm: return stores_at(make({dup}, true, false));
        case k_dup_branch: return make({dup}, true, false);
        case k_not_branch: return make({logical_not}, true, false);
        default: return {};
    }
}

// A part's pops and pushes: a plain instruction's own (f98i_plain.h), `g`'s, and one push for an
// operand.
constexpr int part_pops(part x) {
    if (const int row = stack_row(x); row >= 0)
        return plain::table[plain::stack_characters[row]].pops;
    switch (x) {
        case part::binary:
        case part::add: return plain::add::pops;  // every binary instruction's
        case part::get: return fi_get_cell::pops;
        default: return 0;  // an operand
    }
}
constexpr int part_pushes(part x) {
    if (const int row = stack_row(x); row >= 0)
        return plain::table[plain::stack_characters[row]].pushes;
    switch (x) {
        case part::binary:
        case part::add: return plain::add::pushes;
        case part::get: return fi_get_cell::pushes;
        default: return 1;  // an operand
    }
}
constexpr bool pushes_operand(part x) {
    return x == part::operand_a || x == part::operand_c || x == part::fetched;
}

// Whether the room an operation's fast form needs is the operation's own (op::room): when its
// instructions pushed constants, which may have been folded from several instructions.
constexpr bool has_own_room(const op_shape& shape) {
    for (int i = 0; i < shape.count; ++i)
        if (pushes_operand(shape.parts[i])) return true;
    return shape.stores_at_constant;
}

// The net change of the stack's depth by the parts.
constexpr int shape_net(const op_shape& shape) {
    int net = 0;
    for (int i = 0; i < shape.count; ++i)
        net += part_pushes(shape.parts[i]) - part_pops(shape.parts[i]);
    return net;
}

// The cells of the TOSS the parts take (the popped result of a branch or store included), and
// the greatest number of cells they have pushed beyond their start at any point.
constexpr int shape_needs(const op_shape& shape) {
    int depth = 0, needs = 0;
    for (int i = 0; i < shape.count; ++i) {
        depth -= part_pops(shape.parts[i]);
        if (-depth > needs) needs = -depth;
        depth += part_pushes(shape.parts[i]);
    }
    if (shape.then_pops && 1 - depth > needs) needs = 1 - depth;
    return needs;
}
constexpr int shape_peak(const op_shape& shape) {
    int depth = 0, peak = 0;
    for (int i = 0; i < shape.count; ++i) {
        depth += part_pushes(shape.parts[i]) - part_pops(shape.parts[i]);
        peak = depth > peak ? depth : peak;
    }
    return peak;
}

// `k`, `{`, `}` and `u` with a count pushed by the constant before them are one operation
// (iterate, begin_block, end_block, under) with the count as `a`, the constant's push fused in;
// iterate's `c` is the plain instruction it repeats. Their fast forms run while no stack would
// underflow, grow or drop a cell and the stack stack has what they need; otherwise the general
// loop runs them from the constant on, as it does every fused operation.
inline constexpr cell most_compiled_repeats = 4096;    // of `k`
inline constexpr cell most_compiled_block_cells = 64;  // moved by `{`, `}` or `u`

// One operation. (x, y, dir) is the IP's state once the operation's instruction has run: where
// a handler is called and where the IP is left when the path ends at the operation. `ticks`
// counts the ticks of the path up to and including the operation.
//
// `g` and `p` with constant coordinates (a, b) keep the block of that cell when it existed at
// compile time (for `p`: with the cell within the bounds), and use it while the storage offset
// is (0, 0): blocks are never freed and the bounds never shrink.
//
// Constants are folded: pushes of constants followed by `:`, `!` or arithmetic become one push
// of the result. Such an operation, like every fused one, stands for several instructions; its
// fast form needs `room` free slots on the TOSS, and without them (or without its operands)
// the path is left at the state before its first instruction (bx, by, bdir, after `bticks`
// ticks) for the general loop to run those ticks, which then also reports a dropped push at
// the right cell. A push of one instruction does the same when that instruction is not at
// (x, y) (a `'`, a one-cell literal); that is what `folded` marks. `c` is the constant of
// an operation that has coordinates too.
//
// The operation that ends a path by an exit or a branch holds the path's exits (`out`), each of
// which leads straight to the first operation of the path from there once that is linked.
struct path_exit;
struct op {
    const void* code;  // the label of its kind's code in engine::execute, once the path is ready
    op_kind kind;
    std::uint8_t dir;
    std::uint32_t ticks;
    path_exit* out;  // the path's exits, for the operation that takes them
    cell a, b, c;
    cell x, y;
    keytree* block;
    int index;
    std::uint16_t room;  // free slots the fast form needs
    bool folded;         // its slow form is the general loop's
    std::uint8_t bdir;
    cell bx, by;
    std::uint32_t bticks;
};

struct path;

// A reference to a path that may have been dropped since: its number and generation.
struct path_ref {
    std::uint32_t id, generation;
};

// Where taking an exit goes on: the operation run next, the path it belongs to (which runs from
// then on), and the ticks that path may run, which must fit the budget of a run that counts.
struct link {
    const op* to;
    path* into;
    std::uint32_t ticks;
};

// An exit of a path: the entry slot of the path from there, and its link. While the exit is not
// linked to a ready path (none compiled there yet, dropped since, or one the general loop runs),
// the link leads to the exit's stub, in the path the exit belongs to, with no ticks: the stub
// links the exit when it can, or else leaves the IP at (stub.x, stub.y, stub.dir), where the
// exit leaves it. The stub's `out` is its own exit.
struct path_exit {
    link next;
    path** slot;
    op stub;
};

// An exit linked to a path, from the path's side: the path of the exit, and which of its exits.
struct exit_ref {
    path_ref from;
    std::uint16_t exit;
};

// ---- machine code ------------------------------------------------------------------------

// Machine code for the first operations of a path (zelk_path_native.cpp): those that only
// compute on the TOSS, with the stack's top in registers. It checks once, at its entry, that the
// TOSS holds what all of them take and has the room all of them need, so that each would have
// run its fast form; otherwise it does nothing and the path runs from its first operation as
// before. A build without the assembler, or for another processor, has none.
struct native_code;
struct native_code_free {
    void operator()(native_code* code) const;
};

// The stack as the machine code reads and leaves it: the TOSS's cells, its top element's index
// and the highest index it may hold, and the top element, whose slot in memory may be stale.
struct native_state {
    cell* cells;
    std::int32_t top, highest;
    cell tos;
};

// Entries of a path before its machine code is made, so that a short run costs nothing more.
inline constexpr std::uint32_t native_after_entries = 32;

// Whether this build makes machine code.
bool native_available();
// Machine code for the operations at the start of `compiled` that it serves; null when there
// are none, or when the code of all paths so far fills what is allowed for it.
native_code* native_compile(const path& compiled);
// Runs it on `s`: returns how many operations it ran, all or none (the stack did not fit).
std::uint32_t native_run(const native_code* code, native_state* s);

struct path {
    std::vector<op> ops;
    std::vector<cell> data;  // the cells pushed by literals
    std::vector<path_exit> exits;
    path** slot;  // the entry this path serves
    std::uint32_t id;
    std::uint32_t ticks;            // ticks of the longest run through the path
    std::uint32_t sure_ticks;       // ticks up to its first handler call, which may leave it
    long long general = 0;          // > 0: no path here; the general loop runs this many ticks
    bool general_for_good = false;  // no path here ever: the general loop runs on from here
    bool ready = false;  // its operations know their code: an exit may lead straight into it
    std::vector<exit_ref> linked_from;  // unlinked when the path is dropped
    std::size_t linked_from_compact_at = 64;
    std::uint32_t entries = 0;  // counted while it has no machine code, up to native_after_entries
    bool native_tried = false;
    std::unique_ptr<native_code, native_code_free> native;  // freed with the path
};

// The link of an exit of `owner` that is not linked to a path.
inline link stub_link(path* owner, path_exit& way) { return {&way.stub, owner, 0}; }

// Cells of one block that a path read one after the other along a line of the block: `count`
// cells from index `first`, `stride` apart (16 across a row of cells, 1 down a column, negative
// backwards; 0 for a single cell).
struct cell_run {
    std::uint8_t first;
    std::int8_t stride;
    std::uint8_t count;

    bool covers(int index) const {
        const int along = index - first;
        if (stride == 0) return along == 0;
        return along % stride == 0 && along / stride >= 0 && along / stride < count;
    }
    int last() const { return first + stride * (count - 1); }
};

struct cell_ref {
    path_ref path;
    cell_run cells;
};

// The paths that rely on a block not existing.
struct absent_record {
    std::vector<path_ref> relying;
    std::size_t compact_at = 64;
};

// What the engine keeps per block whose cells paths rely on.
struct block_record : block_watch {
    std::vector<cell_ref> relying;
    std::size_t compact_at = 64;
    std::uint32_t kills = 0;
};

// Two cells as one key of the engine's tables: a position, or the keys of a block.
struct cell_pair {
    cell a, b;
    friend auto operator<=>(const cell_pair&, const cell_pair&) = default;
};

struct cell_pair_hash {
    std::size_t operator()(cell_pair k) const {
        return std::hash<std::uint64_t>{}(cell_pair_word(k.a, k.b));
    }
};

inline cell_pair pack(cell a, cell b) { return {a, b}; }

// What a path being compiled relies on.
struct dependencies {
    std::vector<std::pair<keytree*, cell_run>> cells;  // in the order read
    std::vector<cell_pair> absent;                     // block keys
    bool wrapped = false;
    bool general_block = false;  // the move meets what is left to the general loop

    // Notes a cell read: on the run of the cell read before, when it follows on along the line.
    void read(keytree* block, int index) {
        if (!cells.empty() && cells.back().first == block) {
            cell_run& run = cells.back().second;
            const int step = index - run.last();
            const bool to_a_neighbour = step == 1 || step == -1 || step == 16 || step == -16;
            const bool on_line = run.count == 1 ? to_a_neighbour : step == run.stride;
            if (on_line && run.count < 16) {
                run.stride = static_cast<std::int8_t>(step);
                ++run.count;
                return;
            }
        }
        cells.push_back({block, {static_cast<std::uint8_t>(index), 0, 1}});
    }
    // Forgets the last cell read.
    void forget_last() {
        cell_run& run = cells.back().second;
        --run.count;
        if (run.count == 1) run.stride = 0;
        if (run.count == 0) cells.pop_back();
    }
};

// ---- the engine --------------------------------------------------------------------------

// What a call of engine::execute did: the ticks its paths ran (counted only when the run counts
// ticks), and the ticks it leaves to the general loop from where it left the IP.
struct run_result {
    long long ticks = 0;
    long long general_ticks = 0;
};

struct engine : bfspace_watcher {
    ip* p;
    bfspace* space;
    bool befunge93;
    std::unordered_map<cell_pair, std::array<path*, 4>, cell_pair_hash> entries;
    std::vector<std::unique_ptr<path>> paths;  // by number; null once dropped
    std::vector<std::uint32_t> generations;
    std::vector<std::uint32_t> free_numbers;
    std::vector<std::unique_ptr<path>> dropped;  // freed when no path runs
    std::vector<std::unique_ptr<block_record>> records;
    std::vector<keytree*> watched_blocks;
    std::unordered_set<const keytree*> general_blocks;  // changed too often: general loop only
    std::unordered_set<cell_pair, cell_pair_hash> rewritten;  // cells whose change dropped paths
    std::unordered_map<cell_pair, absent_record, cell_pair_hash> absent_blocks;
    std::vector<path_ref> wrapping;
    std::size_t wrapping_compact_at = 64;
    path* running = nullptr;
    bool running_dropped = false;
    bool no_offset = true;  // the storage offset is (0, 0), while a path runs
    // Paths dropped because the bounds widened, or because a block they crossed was created:
    // past kills_before_general of either, moves that wrap or cross absent blocks are left to
    // the general loop.
    std::uint32_t wrap_kills = 0, absent_kills = 0;
    // The budget: the work done compiling and watching paths, and the ticks run that pay for it
    // (the general loop's runs with a count of ticks, and each entry into a path that has run
    // before, for its sure ticks).
    long long work = 0, earned = 0;
    ip scratch{};

    explicit engine(ip* owner);
    ~engine();
    engine(const engine&) = delete;
    engine& operator=(const engine&) = delete;

    path** slot_for(cell x, cell y, int dir) { return &entries[pack(x, y)][dir]; }
    path* entry(cell x, cell y, int dir) const {
        const auto found = entries.find(pack(x, y));
        return found == entries.end() ? nullptr : found->second[dir];
    }
    bool may_compile() const { return work <= free_work + earned / ticks_per_step; }
    bool live(path_ref r) const {
        return r.id < paths.size() && generations[r.id] == r.generation && paths[r.id];
    }
    bool drop(path_ref r);
    void drop(path* doomed);
    void free_dropped();
    // Links exit `way` of `from` straight to the ready path `to`.
    void link(path* from, path_exit& way, path* to);
    path* compile(cell x, cell y, int dir, path** slot);
    void enlist(path* fresh, const dependencies& deps);
    // Counting: the run counts ticks, within `budget`; one engine always runs one of the two.
    template <bool Counting>
    run_result execute(path* first, long long budget);
};

}  // namespace zelk_path_engine

}  // namespace ZELK_CELL_NAMESPACE
