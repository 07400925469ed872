// The compiled engine. A path is compiled from an entry, the IP standing on a cell with a
// cardinal delta outside string mode, by following the IP the way the run loop would: each move
// is made cell by cell with the motion code's own steps and rules on a scratch IP, checked
// against ip_move, and every cell it reads is noted. The instructions met on the way become
// operations on the TOSS; direction changes, `#`, `z`, string literals and `'` are resolved
// while compiling and cost nothing at run time, constants are folded, and common pairs are one
// operation (a constant and arithmetic, two constants and `g` or `p`, `g` and arithmetic, `:`
// and a branch). A path ends at a branch (`_`, `|`, `w`, `?`), at `@`, before a letter A-Z, or
// where the IP comes back to a state it had on the path; its exits lead to the paths of the
// states they leave the IP in, through the table of entries, so that a path once compiled is
// reached without a search.
//
// Every other instruction calls its handler through the dispatch tables with the IP written
// back first, as the general loop calls it; when a handler leaves the IP elsewhere than the
// path expects (moved, turned, halted, in string mode) or drops the path, the path is left
// there. Each operation keeps the bounded stack's rules: its fast form only when the TOSS holds
// the operands and has room for every push, else the general stack functions one by one, or,
// for operations that stand for several instructions, the general loop runs those.
//
// A path relies on every cell its moves and literals read, on the bounds when one of its moves
// wrapped, and on the absence of every block its moves crossed where none existed. Funge-space
// reports changes of those (bfspace_watcher), and exactly the paths that rely on them are
// dropped, and freed once no path runs; a store by the running path into what it relies on
// ends it at once. A block whose cells are changed again and again under its paths, and wraps
// or crossed blocks that keep dropping paths, are left to the general loop for the rest of the
// run, so self-modifying code is not compiled over and over. String mode, other deltas and
// moves too long for a path run on the general loop too, a few ticks at a time.
//
// Counting ticks, each operation knows the ticks of its path up to it; a path is entered only
// when all of it fits within the limit, and the general loop runs the last ticks.
#include "zelk_path.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bf98spc.h"
#include "f98i.h"
#include "f98ip.h"
#include "flags.h"
#include "zelk_run.h"
#include "zelk_trace.h"

bool path_engine_serves() { return !trace && !bpt && fast && !(b93 && warn); }

namespace {

// ---- limits ------------------------------------------------------------------------------

constexpr int most_steps_per_move = 4096;  // a longer move is left to the general loop
constexpr std::size_t most_ops = 512;
constexpr std::size_t most_instructions = 2048;  // of a path, counting those that make no op
constexpr std::size_t most_literal_cells = 1024;
constexpr std::uint32_t kills_before_general = 16;  // per block
constexpr long long general_blocks_for_good = 64;   // block changes of such a general run
constexpr long long general_ticks_off_path = 16;    // string mode, other deltas

// ---- directions --------------------------------------------------------------------------

enum direction : std::uint8_t { east, south, west, north };
constexpr cell dir_dx[4] = {1, 0, -1, 0};
constexpr cell dir_dy[4] = {0, 1, 0, -1};

int direction_of(cell dx, cell dy) {
    for (int d = 0; d < 4; ++d)
        if (dx == dir_dx[d] && dy == dir_dy[d]) return d;
    return -1;
}

int turned_left(int d) { return (d + 3) & 3; }
int turned_right(int d) { return (d + 1) & 3; }
int reversed(int d) { return (d + 2) & 3; }

// ---- operations and paths ----------------------------------------------------------------

enum op_kind : std::uint8_t {
    k_push,
    k_push_many,
    k_add,
    k_sub,
    k_mul,
    k_div,
    k_mod,
    k_greater,
    k_add_imm,
    k_sub_imm,
    k_mul_imm,
    k_div_imm,
    k_mod_imm,
    k_greater_imm,
    k_not,
    k_dup,
    k_swap,
    k_pop,
    k_clear,
    k_get,
    k_get_imm,
    k_put,
    k_put_imm,
    k_call,
    k_halt,
    k_branch_h,
    k_branch_v,
    k_dup_branch_h,
    k_dup_branch_v,
    k_compare,
    k_random,
    k_exit,
    k_add_cell,
    k_sub_cell,
    k_mul_cell,
    k_div_cell,
    k_mod_cell,
    k_greater_cell,
    k_quote,
    k_rewritten,
    k_add_cell_imm,  // a `g` with constant coordinates, then a constant and arithmetic on it
    k_sub_cell_imm,
    k_mul_cell_imm,
    k_div_cell_imm,
    k_mod_cell_imm,
    k_greater_cell_imm,
    k_add_imm_add,  // a constant and arithmetic on the top, then `+` with the element below
    k_sub_imm_add,
    k_mul_imm_add,
    k_div_imm_add,
    k_mod_imm_add,
    k_greater_imm_add,
    k_add_add,       // `+` twice
    k_push_get_imm,  // a constant, then a `g` with constant coordinates
    k_not_branch,    // `!`, then `_` or `|`
    k_add_get,       // `+`, then `g`
};

// The instructions a k_rewritten operation does itself; on any other cell it leaves the
// instruction to the general loop.
bool is_plain_instruction(cell c, bool befunge93) {
    return (c >= '0' && c <= '9') || (!befunge93 && c >= 'a' && c <= 'f') ||
           (c > 0 && c < 128 && std::strchr("+-*/%`!:\\$", static_cast<char>(c)));
}

bool is_binary(op_kind kind) { return kind >= k_add && kind <= k_greater; }
bool is_binary_imm(op_kind kind) { return kind >= k_add_imm && kind <= k_greater_imm; }

// The label of each kind's code in engine::execute, set by its first call.
const void* const* op_labels = nullptr;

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
struct op {
    const void* code;  // op_labels[kind]
    op_kind kind;
    std::uint8_t dir;
    std::uint16_t exit;  // first of the operation's exits in the path's exit list
    std::uint32_t ticks;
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

// Where an exit leaves the IP, and the entry slot of the path from there.
struct path_exit {
    path** slot;
    cell x, y;
    int dir;
};

struct path {
    std::vector<op> ops;
    std::vector<cell> data;  // the cells pushed by literals
    std::vector<path_exit> exits;
    path** slot;  // the entry this path serves
    std::uint32_t id;
    std::uint32_t ticks;            // ticks of the longest run through the path
    long long general = 0;          // > 0: no path here; the general loop runs this many ticks
    bool general_for_good = false;  // no path here ever: the general loop runs on from here
};

// A reference to a path that may have been dropped since: its number and generation.
struct path_ref {
    std::uint32_t id, generation;
};

struct cell_ref {
    path_ref path;
    int index;
};

// What the engine keeps per block whose cells paths rely on.
struct block_record : block_watch {
    std::vector<cell_ref> relying;
    std::size_t compact_at = 64;
    std::uint32_t kills = 0;
};

std::uint64_t pack(cell a, cell b) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) |
           static_cast<std::uint32_t>(b);
}

// ---- the engine --------------------------------------------------------------------------

struct engine : bfspace_watcher {
    ip* p;
    bfspace* space;
    bool befunge93;
    std::unordered_map<std::uint64_t, std::array<path*, 4>> entries;
    std::vector<path*> paths;  // by number; null once dropped
    std::vector<std::uint32_t> generations;
    std::vector<std::uint32_t> free_numbers;
    std::vector<path*> dropped;  // freed when no path runs
    std::vector<std::unique_ptr<block_record>> records;
    std::vector<keytree*> watched_blocks;
    std::unordered_set<const keytree*> general_blocks;  // changed too often: general loop only
    std::unordered_set<std::uint64_t> rewritten;  // cells whose change dropped paths, by position
    std::unordered_map<std::uint64_t, std::vector<path_ref>> absent_blocks;
    std::vector<path_ref> wrapping;
    std::size_t wrapping_compact_at = 64;
    path* running = nullptr;
    bool running_dropped = false;
    bool no_offset = true;        // the storage offset is (0, 0), while a path runs
    long long general_after = 0;  // ticks for the general loop, set by execute
    // Paths dropped because the bounds widened, or because a block they crossed was created:
    // past kills_before_general of either, moves that wrap or cross absent blocks are left to
    // the general loop.
    std::uint32_t wrap_kills = 0, absent_kills = 0;
    ip scratch{};

    explicit engine(ip* owner);
    ~engine();
    engine(const engine&) = delete;
    engine& operator=(const engine&) = delete;

    path** slot_for(cell x, cell y, int dir) { return &entries[pack(x, y)][dir]; }
    bool live(path_ref r) const {
        return r.id < paths.size() && generations[r.id] == r.generation && paths[r.id];
    }
    bool drop(path_ref r);
    void drop(path* doomed);
    void free_dropped();
    path* compile(cell x, cell y, int dir, path** slot);
    void enlist(path* fresh, const struct dependencies& deps);
    void execute(path* first);
};

void on_cell_changed(bfspace_watcher* self, keytree* block, int index);
void on_block_created(bfspace_watcher* self, const keytree* block);
void on_bounds_widened(bfspace_watcher* self);

engine::engine(ip* owner) : p(owner), space(owner->space), befunge93(b93) {
    if (!op_labels) execute(nullptr);
    cell_changed = on_cell_changed;
    block_created = on_block_created;
    bounds_widened = on_bounds_widened;
    scratch.space = space;
    space->watcher = this;
}

engine::~engine() {
    space->watcher = nullptr;
    for (keytree* block : watched_blocks) bfspace_dense(block)->watch = nullptr;
    for (path* each : paths) delete each;
    free_dropped();
}

void engine::drop(path* doomed) {
    if (*doomed->slot == doomed) *doomed->slot = nullptr;
    paths[doomed->id] = nullptr;
    ++generations[doomed->id];
    free_numbers.push_back(doomed->id);
    if (doomed == running) running_dropped = true;
    dropped.push_back(doomed);
}

bool engine::drop(path_ref r) {
    if (!live(r)) return false;
    drop(paths[r.id]);
    return true;
}

void engine::free_dropped() {
    for (path* each : dropped) delete each;
    dropped.clear();
}

template <typename Ref, typename Live>
void compact(std::vector<Ref>& refs, std::size_t& compact_at, Live live) {
    if (refs.size() < compact_at) return;
    std::erase_if(refs, [&](const Ref& r) { return !live(r); });
    compact_at = std::max<std::size_t>(64, refs.size() * 2);
}

void on_cell_changed(bfspace_watcher* self, keytree* block, int index) {
    engine& e = *static_cast<engine*>(self);
    auto* record = static_cast<block_record*>(bfspace_dense(block)->watch);
    bool dropped_any = false;
    std::erase_if(record->relying, [&](const cell_ref& r) {
        if (r.index == index) {
            dropped_any |= e.drop(r.path);
            return true;
        }
        return !e.live(r.path);
    });
    record->cells[index >> 6] &= ~(std::uint64_t{1} << (index & 63));
    if (dropped_any)
        e.rewritten.insert(
            pack(block->key_x * 16 + (index >> 4), block->key_y * 16 + (index & 15)));
    if (dropped_any && ++record->kills >= kills_before_general) {
        for (const cell_ref& r : record->relying) e.drop(r.path);
        record->relying.clear();
        std::memset(record->cells, 0, sizeof record->cells);
        bfspace_dense(block)->watch =
            nullptr;  // nothing relies on it any more: its stores cost nothing extra
        e.general_blocks.insert(block);
    }
}

void on_block_created(bfspace_watcher* self, const keytree* block) {
    engine& e = *static_cast<engine*>(self);
    auto found = e.absent_blocks.find(pack(block->key_x, block->key_y));
    if (found == e.absent_blocks.end()) return;
    bool dropped_any = false;
    for (path_ref r : found->second) dropped_any |= e.drop(r);
    e.absent_kills += dropped_any;
    e.absent_blocks.erase(found);
}

void on_bounds_widened(bfspace_watcher* self) {
    engine& e = *static_cast<engine*>(self);
    bool dropped_any = false;
    for (path_ref r : e.wrapping) dropped_any |= e.drop(r);
    e.wrap_kills += dropped_any;
    e.wrapping.clear();
}

// ---- compiling ---------------------------------------------------------------------------

// What a path being compiled relies on.
struct dependencies {
    std::vector<std::pair<keytree*, int>> cells;
    std::vector<std::uint64_t> absent;  // block keys
    bool wrapped = false;
    bool general_block = false;  // the move meets what is left to the general loop
};

// The IP's walk through funge-space while compiling, on the engine's scratch IP: the motion
// code's own steps and rules, with every cell read noted.
struct walker {
    engine& e;
    dependencies& deps;

    bool advance() {
        ip* s = &e.scratch;
        ip_march(s);
        if (!bfspace_inbounds(s->space, s->x, s->y)) {
            if (e.wrap_kills >= kills_before_general) {
                deps.general_block = true;
                return false;
            }
            deps.wrapped = true;
            ip_backtrack(s);
        }
        return !s->stranded;
    }

    cell fetch() {
        const ip* s = &e.scratch;
        keytree* block = bfspace_block(e.space, s->x, s->y);
        if (!block) {
            if (e.absent_kills >= kills_before_general) deps.general_block = true;
            deps.absent.push_back(pack(s->x >> 4, s->y >> 4));
            return ' ';
        }
        // A path reads the cells of the block it runs through from the dense array.
        block = bfspace_make_dense(e.space, block);
        if (!block) {  // out of memory: the general loop reads the block as it is
            deps.general_block = true;
            return bfspace_fetch(e.space, s->x, s->y);
        }
        if (!e.general_blocks.empty() && e.general_blocks.count(block)) deps.general_block = true;
        deps.cells.emplace_back(block, bfspace_cell_index(s->x, s->y));
        return bfspace_cells(block)[bfspace_cell_index(s->x, s->y)];
    }

    // The move from the scratch IP's position and delta, as ip_move makes it. False when it is
    // not one for a path: too long, stranded, or through a block left to the general loop.
    bool move(cell& here) {
        int steps = 0;
        if (!advance()) return false;
        here = fetch();
        for (;;) {
            if (++steps > most_steps_per_move) return false;
            ip* s = &e.scratch;
            switch (ip_rule_for(here, s->stringmode, s->space_seen, e.befunge93)) {
                case ip_stops: return !deps.general_block;
                case ip_passes_space:
                    if (!advance()) return false;
                    break;
                case ip_skips_section:
                    do {
                        if (++steps > most_steps_per_move || !advance()) return false;
                    } while (fetch() != ';');
                    if (!advance()) return false;
                    break;
            }
            here = fetch();
        }
    }
};

// The instructions of Befunge-93; under -93 every other one does nothing (without -w).
bool is_befunge93_instruction(cell c) { return c >= 32 && c <= 126 && b93instructions[c - 32]; }

struct builder {
    engine& e;
    path& out;
    dependencies deps;
    std::uint32_t ticks = 0;
    cell x, y;
    int dir;
    // The state before the current instruction's move.
    cell bx = 0, by = 0;
    int bdir = 0;
    std::uint32_t bticks = 0;

    // Takes over what the operation `first` stood for: its start, its room and whether folded.
    static void starts_as(op& o, const op& first, std::uint16_t room) {
        o.room = room;
        o.folded = first.folded;
        o.bx = first.bx;
        o.by = first.by;
        o.bdir = first.bdir;
        o.bticks = first.bticks;
    }

    // Folds a binary operation on two constants: (push, push) or (push, dup) at the end.
    bool fold_binary(op& o, cell (*f)(cell, cell)) {
        std::vector<op>& ops = out.ops;
        if (ops.size() < 2) return false;
        op& first = ops[ops.size() - 2];
        const op& second = ops.back();
        if (first.kind != k_push || (second.kind != k_push && second.kind != k_dup)) return false;
        const cell b = second.kind == k_push ? second.a : first.a;
        const std::uint16_t second_room = second.kind == k_push ? second.room : 1;
        const op start = first;
        o.kind = k_push;
        o.a = f(first.a, b);
        starts_as(o, start, std::max<std::uint16_t>(start.room, 1 + second_room));
        o.folded = true;
        ops.pop_back();
        ops.back() = o;
        return true;
    }

    void emit(op_kind kind, cell a = 0, cell b = 0) {
        op o{};
        o.kind = kind;
        o.dir = static_cast<std::uint8_t>(dir);
        o.ticks = ticks;
        o.a = a;
        o.b = b;
        o.x = x;
        o.y = y;
        o.room = 1;
        o.bdir = static_cast<std::uint8_t>(bdir);
        o.bx = bx;
        o.by = by;
        o.bticks = bticks;
        std::vector<op>& ops = out.ops;
        auto fuse_with_push = [&](op_kind fused) {
            if (ops.empty() || ops.back().kind != k_push) return false;
            const op start = ops.back();
            o.a = start.a;
            o.kind = fused;
            starts_as(o, start, start.room);
            ops.back() = o;
            if (ops.size() >= 2 && ops[ops.size() - 2].kind == k_get_imm) {
                // The cell fetched is the operand a, the constant b.
                const op get = ops[ops.size() - 2];
                o.kind = static_cast<op_kind>(k_add_cell_imm + (fused - k_add_imm));
                o.c = start.a;
                o.a = get.a;
                o.b = get.b;
                o.block = get.block;
                o.index = get.index;
                starts_as(o, get, std::max<std::uint16_t>(get.room, 1 + start.room));
                ops.pop_back();
                ops.back() = o;
            }
            return true;
        };
        auto fold = [&](cell (*f)(cell, cell)) { return fold_binary(o, f); };
        if (is_binary(kind) && !ops.empty() && ops.back().kind == k_get_imm) {
            // The cell fetched is the operand b.
            const op get = ops.back();
            o.kind = static_cast<op_kind>(k_add_cell + (kind - k_add));
            o.a = get.a;
            o.b = get.b;
            o.block = get.block;
            o.index = get.index;
            starts_as(o, get, get.room);
            ops.back() = o;
            return;
        }
        switch (kind) {
            case k_add:
                if (fold(cell_add)) return;
                break;
            case k_sub:
                if (fold(cell_sub)) return;
                break;
            case k_mul:
                if (fold(cell_mul)) return;
                break;
            case k_div:
                if (fold(cell_div)) return;
                break;
            case k_mod:
                if (fold(cell_mod)) return;
                break;
            case k_greater:
                if (fold([](cell l, cell r) -> cell { return l > r; })) return;
                break;
            case k_not:
                if (!ops.empty() && ops.back().kind == k_push) {
                    ops.back().a = ops.back().a == 0;
                    ops.back().folded = true;
                    ops.back().ticks = o.ticks;
                    ops.back().x = o.x;
                    ops.back().y = o.y;
                    ops.back().dir = o.dir;
                    return;
                }
                break;
            default: break;
        }
        if (kind == k_get && !ops.empty() && ops.back().kind == k_add &&
            !(ops.size() >= 2 && ops[ops.size() - 2].kind == k_push)) {
            const op first = ops.back();
            o.kind = k_add_get;
            starts_as(o, first, 0);
            ops.back() = o;
            return;
        }
        if (kind == k_add && !ops.empty() && ops.back().kind == k_add) {
            const op first = ops.back();
            o.kind = k_add_add;
            starts_as(o, first, 0);
            ops.back() = o;
            return;
        }
        if (kind == k_add && !ops.empty() && is_binary_imm(ops.back().kind)) {
            const op first = ops.back();
            o.kind = static_cast<op_kind>(k_add_imm_add + (first.kind - k_add_imm));
            o.a = first.a;
            starts_as(o, first, first.room);
            ops.back() = o;
            return;
        }
        switch (kind) {
            case k_add:
                if (fuse_with_push(k_add_imm)) return;
                break;
            case k_sub:
                if (fuse_with_push(k_sub_imm)) return;
                break;
            case k_mul:
                if (fuse_with_push(k_mul_imm)) return;
                break;
            case k_div:
                if (fuse_with_push(k_div_imm)) return;
                break;
            case k_mod:
                if (fuse_with_push(k_mod_imm)) return;
                break;
            case k_greater:
                if (fuse_with_push(k_greater_imm)) return;
                break;
            case k_get:
            case k_put:
                if (ops.size() >= 2 && ops.back().kind == k_push &&
                    ops[ops.size() - 2].kind == k_push) {
                    o.kind = kind == k_get ? k_get_imm : k_put_imm;
                    o.a = ops[ops.size() - 2].a;
                    o.b = ops.back().a;
                    starts_as(
                        o, ops[ops.size() - 2],
                        std::max<std::uint16_t>(ops[ops.size() - 2].room, 1 + ops.back().room));
                    o.folded = ops[ops.size() - 2].folded || ops.back().folded;
                    keytree* block = dense_block_at(o.a, o.b);
                    if (block && (kind == k_get || bfspace_inbounds(e.space, o.a, o.b))) {
                        o.block = block;
                        o.index = bfspace_cell_index(o.a, o.b);
                    }
                    ops.pop_back();
                    ops.back() = o;
                    if (kind == k_get && ops.size() >= 2 && ops[ops.size() - 2].kind == k_push) {
                        const op push = ops[ops.size() - 2];
                        o.kind = k_push_get_imm;
                        o.c = push.a;
                        starts_as(o, push, std::max<std::uint16_t>(push.room, 1 + o.room));
                        ops.pop_back();
                        ops.back() = o;
                    }
                    return;
                }
                break;
            case k_branch_h:
            case k_branch_v:
                if (!ops.empty() && ops.back().kind == k_not) {
                    o.kind = k_not_branch;
                    starts_as(o, ops.back(), 0);
                    ops.back() = o;
                    return;
                }
                if (!ops.empty() && ops.back().kind == k_dup) {
                    o.kind = kind == k_branch_h ? k_dup_branch_h : k_dup_branch_v;
                    starts_as(o, ops.back(), 1);
                    ops.back() = o;
                    return;
                }
                break;
            default: break;
        }
        ops.push_back(o);
    }

    // The block of a cell a compiled operation reads or writes by its place, made dense for
    // it; null when the block does not exist (or memory ran out).
    keytree* dense_block_at(cell x, cell y) {
        keytree* block = find_keytree(e.space, x >> 4, y >> 4);
        return block ? bfspace_make_dense(e.space, block) : nullptr;
    }

    // The block of a `'`'s cell, when it exists.
    void ops_of_quote(op& o) {
        if (keytree* block = dense_block_at(o.a, o.b)) {
            o.block = block;
            o.index = bfspace_cell_index(o.a, o.b);
        }
    }

    // Adds an exit leaving the IP at (ex, ey) heading `d`; the next operation emitted takes it.
    std::uint16_t add_exit(cell ex, cell ey, int d) {
        out.exits.push_back({e.slot_for(ex, ey, d), ex, ey, d});
        return static_cast<std::uint16_t>(out.exits.size() - 1);
    }

    void emit_exit() {
        const std::uint16_t first = add_exit(x, y, dir);
        emit(k_exit);
        out.ops.back().exit = first;
    }

    // A branch with exits from the IP's cell in each of the given directions.
    void emit_branch(op_kind kind, std::initializer_list<int> dirs) {
        std::uint16_t first = 0;
        bool is_first = true;
        for (int d : dirs) {
            const std::uint16_t i = add_exit(x, y, d);
            if (is_first) first = i;
            is_first = false;
        }
        emit(kind);
        out.ops.back().exit = first;
    }

    void start_scratch(cell sx, cell sy, int d, int stringmode) {
        ip& s = e.scratch;
        s.x = sx;
        s.y = sy;
        s.dx = dir_dx[d];
        s.dy = dir_dy[d];
        s.stringmode = stringmode;
        s.space_seen = 0;
        s.stranded = 0;
        s.halted = 0;
    }

    // The move from the current state, checked against the motion code's own ip_move.
    bool move(cell& c, cell& nx, cell& ny) {
        start_scratch(x, y, dir, 0);
        walker w{e, deps};
        if (!w.move(c)) return false;
        nx = e.scratch.x;
        ny = e.scratch.y;
        start_scratch(x, y, dir, 0);
        const cell judged = ip_move(&e.scratch);
        return !e.scratch.halted && judged == c && e.scratch.x == nx && e.scratch.y == ny &&
               e.scratch.space_seen == 0;
    }

    // A string literal from the opening quote at (qx, qy): the cells pushed, and the closing
    // quote's position. False when it is not one for a path.
    bool literal(cell qx, cell qy, std::vector<cell>& pushed, cell& ex, cell& ey,
                 std::uint32_t& literal_ticks) {
        start_scratch(qx, qy, dir, 1);
        walker w{e, deps};
        for (;;) {
            cell c;
            if (!w.move(c)) return false;
            ++literal_ticks;
            if (c == '"') {
                ex = e.scratch.x;
                ey = e.scratch.y;
                return e.scratch.space_seen == 0;
            }
            pushed.push_back(c);
            if (pushed.size() > most_literal_cells) return false;
        }
    }

    // Compiles the instruction `c` met at (nx, ny). False when the path ends before it.
    bool instruction(cell c, cell nx, cell ny, bool& ended) {
        const cell dx = dir_dx[dir], dy = dir_dy[dir];
        x = nx;
        y = ny;
        ++ticks;
        if (is_plain_instruction(c, e.befunge93) && e.rewritten.count(pack(nx, ny)) &&
            !deps.cells.empty()) {
            // A cell changed under paths before: what it holds is looked at when the operation
            // runs, so nothing relies on it (the move onto it does not depend on it either).
            deps.cells.pop_back();
            emit(k_rewritten, nx, ny);
            ops_of_quote(out.ops.back());
            return true;
        }
        if (e.befunge93 && c >= 32 && c <= 126 && !is_befunge93_instruction(c))
            return true;  // does nothing
        switch (c) {
            case ' ': return true;  // reached under -93 only
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9': emit(k_push, c - '0'); return true;
            case 'a':
            case 'b':
            case 'c':
            case 'd':
            case 'e':
            case 'f': emit(k_push, c - 'a' + 10); return true;
            case '+': emit(k_add); return true;
            case '-': emit(k_sub); return true;
            case '*': emit(k_mul); return true;
            case '/': emit(k_div); return true;
            case '%': emit(k_mod); return true;
            case '`': emit(k_greater); return true;
            case '!': emit(k_not); return true;
            case ':': emit(k_dup); return true;
            case '\\': emit(k_swap); return true;
            case '$': emit(k_pop); return true;
            case 'n': emit(k_clear); return true;
            case 'g': emit(k_get); return true;
            case 'p': emit(k_put); return true;
            case '>': dir = east; return true;
            case '<': dir = west; return true;
            case '^': dir = north; return true;
            case 'v': dir = south; return true;
            case '[': dir = turned_left(dir); return true;
            case ']': dir = turned_right(dir); return true;
            case 'r': dir = reversed(dir); return true;
            case 'z': return true;
            case '#':
                x = cell_add(nx, dx);
                y = cell_add(ny, dy);
                return true;
            case '\'': {
                x = cell_add(nx, dx);
                y = cell_add(ny, dy);
                if (e.rewritten.count(pack(x, y))) {
                    // A cell that paths relied on was changed: it is read when the operation
                    // runs, and nothing relies on what it holds.
                    emit(k_quote, x, y);
                    ops_of_quote(out.ops.back());
                    return true;
                }
                start_scratch(x, y, dir, 0);
                walker w{e, deps};
                const cell fetched = w.fetch();
                if (deps.general_block) {  // a cell no longer watched
                    --ticks;
                    return false;
                }
                emit(k_push, fetched);
                out.ops.back().folded = true;  // the push is the `'`'s, at the `'`
                return true;
            }
            case '"': {
                std::vector<cell> pushed;
                cell ex, ey;
                std::uint32_t literal_ticks = 0;
                if (!literal(nx, ny, pushed, ex, ey, literal_ticks)) {
                    --ticks;
                    return false;
                }
                ticks += literal_ticks;
                x = ex;
                y = ey;
                if (pushed.size() == 1) {
                    emit(k_push, pushed[0]);
                    out.ops.back().folded = true;  // the push is at the literal's cell
                } else if (!pushed.empty()) {
                    emit(k_push_many, static_cast<cell>(out.data.size()),
                         static_cast<cell>(pushed.size()));
                    out.data.insert(out.data.end(), pushed.begin(), pushed.end());
                }
                return true;
            }
            case '_':
                emit_branch(k_branch_h, {west, east});
                ended = true;
                return true;
            case '|':
                emit_branch(k_branch_v, {north, south});
                ended = true;
                return true;
            case 'w':
                emit_branch(k_compare, {turned_left(dir), turned_right(dir), dir});
                ended = true;
                return true;
            case '?':
                emit_branch(k_random, {east, west, north, south});
                ended = true;
                return true;
            case '@':
                emit(k_halt);
                ended = true;
                return true;
            default:
                if (!e.befunge93 && c >= 'A' && c <= 'Z') {
                    --ticks;
                    return false;
                }
                emit(k_call, c);
                return true;
        }
    }
};

void engine::enlist(path* fresh, const dependencies& deps) {
    const path_ref me{fresh->id, generations[fresh->id]};
    auto cells = deps.cells;
    std::sort(cells.begin(), cells.end());
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    for (auto [block, index] : cells) {
        if (general_blocks.count(block)) continue;
        if (!bfspace_dense(block)->watch) {
            records.push_back(std::make_unique<block_record>());
            bfspace_dense(block)->watch = records.back().get();
            std::memset(bfspace_dense(block)->watch->cells, 0,
                        sizeof bfspace_dense(block)->watch->cells);
            watched_blocks.push_back(block);
        }
        auto* record = static_cast<block_record*>(bfspace_dense(block)->watch);
        record->cells[index >> 6] |= std::uint64_t{1} << (index & 63);
        compact(record->relying, record->compact_at,
                [&](const cell_ref& r) { return live(r.path); });
        record->relying.push_back({me, index});
    }
    auto absent = deps.absent;
    std::sort(absent.begin(), absent.end());
    absent.erase(std::unique(absent.begin(), absent.end()), absent.end());
    for (std::uint64_t key : absent) {
        auto& refs = absent_blocks[key];
        std::erase_if(refs, [&](path_ref r) { return !live(r); });
        refs.push_back(me);
    }
    if (deps.wrapped) {
        compact(wrapping, wrapping_compact_at, [&](path_ref r) { return live(r); });
        wrapping.push_back(me);
    }
}

path* engine::compile(cell x0, cell y0, int dir0, path** slot) {
    auto* fresh = new path;
    fresh->slot = slot;
    if (free_numbers.empty()) {
        fresh->id = static_cast<std::uint32_t>(paths.size());
        paths.push_back(nullptr);
        generations.push_back(0);
    } else {
        fresh->id = free_numbers.back();
        free_numbers.pop_back();
    }
    paths[fresh->id] = fresh;

    builder b{*this, *fresh, {}, 0, x0, y0, dir0};
    // The states the path has had, by position: a bit per direction.
    std::unordered_map<std::uint64_t, std::uint8_t> visited;
    for (;;) {
        std::uint8_t& seen = visited[pack(b.x, b.y)];
        if ((seen >> b.dir) & 1 || fresh->ops.size() >= most_ops ||
            visited.size() > most_instructions) {
            b.emit_exit();
            break;
        }
        seen |= std::uint8_t(1 << b.dir);
        cell c, nx, ny;
        const cell sx = b.x, sy = b.y;
        const int sdir = b.dir;
        b.bx = sx;
        b.by = sy;
        b.bdir = sdir;
        b.bticks = b.ticks;
        bool ended = false;
        if (!b.move(c, nx, ny) || !b.instruction(c, nx, ny, ended)) {
            b.x = sx;
            b.y = sy;
            b.dir = sdir;
            b.emit_exit();
            break;
        }
        if (ended) break;
    }
    fresh->ticks = fresh->ops.back().ticks;
    for (op& o : fresh->ops) o.code = op_labels[o.kind];
    if (fresh->ticks == 0) {
        // Not one instruction compiled: the general loop runs from here.
        fresh->ops.clear();
        fresh->exits.clear();
        fresh->general = 1;
        fresh->general_for_good = b.deps.general_block;
    }
    enlist(fresh, b.deps);
    return fresh;
}

// ---- running -----------------------------------------------------------------------------

void count_ticks(std::uint32_t n) {
#ifdef ZELK_COUNT_TICKS
    ticks += n;
#else
    (void)n;
#endif
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

// Runs paths from `first`, on from path to path through their linked exits, until an exit
// leads where no path is yet (or, counting ticks, to a path that would pass the limit), or a
// handler or a store ends the path. The IP is up to date when it returns.
//
// The TOSS's top element is kept in `tos`: while the TOSS is not empty its slot in memory is
// out of date, and `spill` brings it up to date before anything else looks at the stack.
void engine::execute(path* first) {
    static const void* const labels[] = {
        &&do_push,         &&do_push_many,
        &&do_add,          &&do_sub,
        &&do_mul,          &&do_div,
        &&do_mod,          &&do_greater,
        &&do_add_imm,      &&do_sub_imm,
        &&do_mul_imm,      &&do_div_imm,
        &&do_mod_imm,      &&do_greater_imm,
        &&do_not,          &&do_dup,
        &&do_swap,         &&do_pop,
        &&do_clear,        &&do_get,
        &&do_get_imm,      &&do_put,
        &&do_put_imm,      &&do_call,
        &&do_halt,         &&do_branch_h,
        &&do_branch_v,     &&do_dup_branch_h,
        &&do_dup_branch_v, &&do_compare,
        &&do_random,       &&do_exit,
        &&do_add_cell,     &&do_sub_cell,
        &&do_mul_cell,     &&do_div_cell,
        &&do_mod_cell,     &&do_greater_cell,
        &&do_quote,        &&do_rewritten,
        &&do_add_cell_imm, &&do_sub_cell_imm,
        &&do_mul_cell_imm, &&do_div_cell_imm,
        &&do_mod_cell_imm, &&do_greater_cell_imm,
        &&do_add_imm_add,  &&do_sub_imm_add,
        &&do_mul_imm_add,  &&do_div_imm_add,
        &&do_mod_imm_add,  &&do_greater_imm_add,
        &&do_add_add,      &&do_push_get_imm,
        &&do_not_branch,   &&do_add_get,
    };
    static_assert(std::size(labels) == k_add_get + 1, "a label for every operation kind");
    if (!first) {
        op_labels = labels;
        return;
    }
    const op* o = first->ops.data();
    stack* toss;
    cell* cells;
    cell tos = 0;
    std::int32_t top, highest;
    std::size_t taken;  // the exit taken, of the operation's exits

    // The stack's fast state lives in these locals, and the steps below on it are macros rather
    // than lambdas: captured by reference, the locals would be kept in memory, not registers.
#define RELOAD()                                     \
    do {                                             \
        toss = ip_stack(p);                          \
        cells = reinterpret_cast<cell*>(toss->base); \
        top = toss->top;                             \
        highest = toss->capacity - 1;                \
        if (top >= 0) tos = cells[top];              \
        no_offset = (p->offx | p->offy) == 0;        \
    } while (0)
#define SPILL()                         \
    do {                                \
        if (top >= 0) cells[top] = tos; \
        toss->top = top;                \
    } while (0)
    // The general stack functions, for every case the fast forms do not cover.
    // A push may find the TOSS full and grow it, or report the drop with the IP's position: the
    // IP stands on the operation's instruction, an operation of one instruction, for it.
#define SLOW_PUSH(v)              \
    do {                          \
        const cell pushed_ = (v); \
        p->x = o->x;              \
        p->y = o->y;              \
        p->dx = dir_dx[o->dir];   \
        p->dy = dir_dy[o->dir];   \
        SPILL();                  \
        ip_push(p, pushed_);      \
        RELOAD();                 \
    } while (0)
#define SLOW_POP()                           \
    ({                                       \
        SPILL();                             \
        const cell slow_popped_ = ip_pop(p); \
        RELOAD();                            \
        slow_popped_;                        \
    })
    // The element below the top comes into `tos` once the top is gone.
#define DROP_TOP()                        \
    do {                                  \
        if (--top >= 0) tos = cells[top]; \
    } while (0)
#define POP()                       \
    ({                              \
        cell popped_;               \
        if (top < 0) [[unlikely]] { \
            popped_ = SLOW_POP();   \
        } else {                    \
            popped_ = tos;          \
            DROP_TOP();             \
        }                           \
        popped_;                    \
    })
#define PUSH(v)                             \
    do {                                    \
        const cell value_ = (v);            \
        if (top < highest) [[likely]] {     \
            if (top >= 0) cells[top] = tos; \
            ++top;                          \
            tos = value_;                   \
        } else {                            \
            SLOW_PUSH(value_);              \
        }                                   \
    } while (0)
#define WRITE_BACK(wx, wy, wdir) \
    do {                         \
        p->x = (wx);             \
        p->y = (wy);             \
        p->dx = dir_dx[wdir];    \
        p->dy = dir_dy[wdir];    \
        p->stringmode = 0;       \
        p->space_seen = 0;       \
        SPILL();                 \
    } while (0)
    // The cell of an operation with constant coordinates.
#define CELL_AT(c)                               \
    ((c)->block && no_offset                     \
         ? bfspace_cells((c)->block)[(c)->index] \
         : bfspace_fetch(space, cell_add((c)->a, p->offx), cell_add((c)->b, p->offy)))

    running = first;
    running_dropped = false;
    RELOAD();

#define NEXT goto*(++o)->code
#define BINARY(name, expr)                                     \
    do_##name : {                                              \
        if (top >= 1) [[likely]] {                             \
            const cell a = cells[top - 1], b = tos;            \
            tos = (expr);                                      \
            --top;                                             \
        } else {                                               \
            const cell b = POP(), a = POP();                   \
            SLOW_PUSH(expr);                                   \
        }                                                      \
        NEXT;                                                  \
    }                                                          \
    do_##name##_imm : {                                        \
        if (top >= 0 && top + o->room <= highest) [[likely]] { \
            const cell a = tos, b = o->a;                      \
            tos = (expr);                                      \
        } else {                                               \
            goto unfold;                                       \
        }                                                      \
        NEXT;                                                  \
    }                                                          \
    do_##name##_cell : {                                       \
        if (top >= 0 && top + o->room <= highest) [[likely]] { \
            const cell a = tos, b = CELL_AT(o);                \
            tos = (expr);                                      \
        } else {                                               \
            goto unfold;                                       \
        }                                                      \
        NEXT;                                                  \
    }                                                          \
    do_##name##_cell_imm : {                                   \
        if (top + o->room <= highest) [[likely]] {             \
            const cell a = CELL_AT(o), b = o->c;               \
            if (top >= 0) cells[top] = tos;                    \
            ++top;                                             \
            tos = (expr);                                      \
        } else {                                               \
            goto unfold;                                       \
        }                                                      \
        NEXT;                                                  \
    }                                                          \
    do_##name##_imm_add : {                                    \
        if (top >= 1 && top + o->room <= highest) [[likely]] { \
            const cell a = tos, b = o->a;                      \
            tos = cell_add(cells[top - 1], (expr));            \
            --top;                                             \
        } else {                                               \
            goto unfold;                                       \
        }                                                      \
        NEXT;                                                  \
    }

    goto * o->code;

do_push:
    if (top + o->room <= highest) [[likely]] {
        if (top >= 0) cells[top] = tos;
        ++top;
        tos = o->a;
    } else if (o->folded) {
        goto unfold;
    } else {
        SLOW_PUSH(o->a);
    }
    NEXT;
do_push_many : {
    const cell* from = running->data.data() + o->a;
    const std::int32_t n = o->b;
    if (top + static_cast<std::int64_t>(n) > highest) goto unfold;
    SPILL();
    std::memcpy(cells + top + 1, from, static_cast<std::size_t>(n) * sizeof(cell));
    top += n;
    tos = cells[top];
    NEXT;
}
    BINARY(add, cell_add(a, b))
    BINARY(sub, cell_sub(a, b))
    BINARY(mul, cell_mul(a, b))
    BINARY(div, cell_div(a, b))
    BINARY(mod, cell_mod(a, b))
    BINARY(greater, static_cast<cell>(a > b))
do_not:
    if (top >= 0) [[likely]]
        tos = tos == 0;
    else
        SLOW_PUSH(1);
    NEXT;
do_dup:
    if (top >= 0 && top < highest) [[likely]] {
        cells[top] = tos;
        ++top;
    } else {
        const cell v = POP();
        SLOW_PUSH(v);
        SLOW_PUSH(v);
    }
    NEXT;
do_swap:
    if (top >= 1) [[likely]] {
        std::swap(cells[top - 1], tos);
    } else {
        const cell b = POP(), a = POP();
        SLOW_PUSH(b);
        SLOW_PUSH(a);
    }
    NEXT;
do_pop:
    if (top >= 0) DROP_TOP();
    NEXT;
do_clear:
    SPILL();
    ip_clearstack(p);
    RELOAD();
    NEXT;
do_get:
    if (top >= 1) [[likely]] {
        tos = bfspace_fetch(space, cell_add(cells[top - 1], p->offx), cell_add(tos, p->offy));
        --top;
    } else {
        const cell gy = POP(), gx = POP();
        SLOW_PUSH(bfspace_fetch(space, cell_add(gx, p->offx), cell_add(gy, p->offy)));
    }
    NEXT;
do_get_imm:
    if (top + o->room > highest) goto unfold;
    PUSH(CELL_AT(o));
    NEXT;
do_push_get_imm:
    if (top + o->room > highest) goto unfold;
    if (top >= 0) cells[top] = tos;
    cells[top + 1] = o->c;
    top += 2;
    tos = CELL_AT(o);
    NEXT;
do_add_get:
    if (top >= 2) [[likely]] {
        tos = bfspace_fetch(space, cell_add(cells[top - 2], p->offx),
                            cell_add(cell_add(cells[top - 1], tos), p->offy));
        top -= 2;
    } else {
        goto unfold;
    }
    NEXT;
do_add_add:
    if (top >= 2) [[likely]] {
        tos = cell_add(cells[top - 2], cell_add(cells[top - 1], tos));
        top -= 2;
    } else {
        goto unfold;
    }
    NEXT;
do_quote : {
    if (top >= highest) goto unfold;  // the push would be the `'`'s, not its cell's
    PUSH(o->block ? bfspace_cells(o->block)[o->index] : bfspace_fetch(space, o->a, o->b));
    NEXT;
}
do_rewritten : {
    const cell c = o->block ? bfspace_cells(o->block)[o->index] : bfspace_fetch(space, o->a, o->b);
    if (!is_plain_instruction(c, befunge93)) goto unfold_one;
    if (c >= '0' && c <= '9') {
        PUSH(c - '0');
    } else if (c >= 'a' && c <= 'f') {
        PUSH(c - 'a' + 10);
    } else if (c == '!') {
        if (top >= 0)
            tos = tos == 0;
        else
            SLOW_PUSH(1);
    } else if (c == ':') {
        const cell v = POP();
        PUSH(v);
        PUSH(v);
    } else if (c == '\\') {
        const cell b = POP(), a = POP();
        PUSH(b);
        PUSH(a);
    } else if (c == '$') {
        POP();
    } else {
        const cell b = POP(), a = POP();
        PUSH(c == '+'   ? cell_add(a, b)
             : c == '-' ? cell_sub(a, b)
             : c == '*' ? cell_mul(a, b)
             : c == '/' ? cell_div(a, b)
             : c == '%' ? cell_mod(a, b)
                        : static_cast<cell>(a > b));
    }
    NEXT;
}
do_put : {
    const cell py = POP(), px = POP(), v = POP();
    bfspace_store(space, cell_add(px, p->offx), cell_add(py, p->offy), v);
    if (running_dropped) [[unlikely]] {
        WRITE_BACK(o->x, o->y, o->dir);
        count_ticks(o->ticks);
        return;
    }
    NEXT;
}
do_put_imm : {
    if (top < 0 || top + o->room > highest) goto unfold;
    const cell v = tos;
    DROP_TOP();
    if (o->block && no_offset)
        bfspace_store_within(space, o->block, o->index, v);
    else
        bfspace_store(space, cell_add(o->a, p->offx), cell_add(o->b, p->offy), v);
    if (running_dropped) [[unlikely]] {
        WRITE_BACK(o->x, o->y, o->dir);
        count_ticks(o->ticks);
        return;
    }
    NEXT;
}
do_call : {
    WRITE_BACK(o->x, o->y, o->dir);
    p->instr = o->a;
    if (o->a < 32 || o->a > 126)
        fi_unimp(p);
    else
        (befunge93 ? b93instable : instable)[o->a - 32](p);
    RELOAD();
    if (p->halted || running_dropped || p->x != o->x || p->y != o->y || p->dx != dir_dx[o->dir] ||
        p->dy != dir_dy[o->dir] || p->stringmode || p->space_seen) [[unlikely]] {
        count_ticks(o->ticks);
        return;
    }
    NEXT;
}
do_halt:
    WRITE_BACK(o->x, o->y, o->dir);
    p->halted = 1;
    p->exit_code = 0;
    count_ticks(o->ticks);
    return;
do_branch_h:
do_branch_v:
    taken = POP() ? 0 : 1;
    goto take_exit;
do_dup_branch_h:
do_dup_branch_v : {
    if (top < 0 || top >= highest) goto unfold;
    taken = tos ? 0 : 1;
    goto take_exit;
}
do_not_branch:
    if (top < 0) goto unfold;
    taken = tos ? 1 : 0;
    DROP_TOP();
    goto take_exit;
do_compare : {
    const cell b = POP(), a = POP();
    taken = a < b ? 0 : a > b ? 1 : 2;
    goto take_exit;
}
do_random:
    taken = static_cast<std::size_t>((std::rand() / 32) % 4);
    goto take_exit;
do_exit:
    taken = 0;
take_exit : {
    const path_exit& ex = running->exits[o->exit + taken];
    count_ticks(o->ticks);
    path* next = *ex.slot;
#ifdef ZELK_COUNT_TICKS
    const bool fits = !next || tick_limit == 0 || ticks + next->ticks < tick_limit;
#else
    const bool fits = true;
#endif
    if (!next || next->general || !fits) [[unlikely]] {
        WRITE_BACK(ex.x, ex.y, ex.dir);
        return;
    }
    running = next;
    o = next->ops.data();
    goto * o->code;
}
unfold:
    // A folded operation without the room it needs: the general loop runs its instructions.
    WRITE_BACK(o->bx, o->by, o->bdir);
    count_ticks(o->bticks);
    general_after = o->ticks - o->bticks;
    return;
unfold_one:
    // A rewritten cell holding what the operation does not do: the general loop runs it.
    WRITE_BACK(o->bx, o->by, o->bdir);
    count_ticks(o->bticks);
    general_after = 1;
    return;
#undef BINARY
#undef CELL_AT
#undef WRITE_BACK
#undef PUSH
#undef POP
#undef DROP_TOP
#undef SLOW_POP
#undef SLOW_PUSH
#undef SPILL
#undef RELOAD
#undef NEXT
}

#pragma GCC diagnostic pop

}  // namespace

void path_run(ip* p) {
    engine e(p);
    for (;;) {
        e.free_dropped();
        e.running = nullptr;
        if (p->halted) break;
#ifdef ZELK_COUNT_TICKS
        if (tick_limit != 0 && ticks >= tick_limit) break;
#endif
        const int dir = direction_of(p->dx, p->dy);
        if (p->stringmode || p->space_seen || dir < 0) {
            run_ip_ticks(p, general_ticks_off_path);
            continue;
        }
        path** slot = e.slot_for(p->x, p->y, dir);
        path* P = *slot;
        if (!P) P = *slot = e.compile(p->x, p->y, dir, slot);
        if (P->general_for_good) {
            run_ip_through_blocks(p, general_blocks_for_good);
            continue;
        }
        if (P->general > 0) {
            run_ip_ticks(p, P->general);
            continue;
        }
#ifdef ZELK_COUNT_TICKS
        if (tick_limit != 0 && ticks + P->ticks >= tick_limit) {
            run_ip_ticks(p, LLONG_MAX);
            continue;
        }
#endif
        e.execute(P);
        if (e.general_after > 0) {
            run_ip_ticks(p, e.general_after);
            e.general_after = 0;
        }
    }
}
