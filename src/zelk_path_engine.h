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
#include "f98ip.h"

namespace zelk_path_engine {

inline constexpr std::uint32_t kills_before_general = 16;  // per block

// ---- directions --------------------------------------------------------------------------

enum direction : std::uint8_t { east, south, west, north };
inline constexpr cell dir_dx[4] = {1, 0, -1, 0};
inline constexpr cell dir_dy[4] = {0, 1, 0, -1};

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
    k_dup_add_imm,   // `:`, then a constant and arithmetic
    k_dup_sub_imm,
    k_dup_mul_imm,
    k_dup_div_imm,
    k_dup_mod_imm,
    k_dup_greater_imm,
    k_add_imm_dup,  // a constant and arithmetic, then `:`
    k_sub_imm_dup,
    k_mul_imm_dup,
    k_div_imm_dup,
    k_mod_imm_dup,
    k_greater_imm_dup,
    k_dup_add_cell,  // `:`, then a `g` with constant coordinates and arithmetic
    k_dup_sub_cell,
    k_dup_mul_cell,
    k_dup_div_cell,
    k_dup_mod_cell,
    k_dup_greater_cell,
    k_swap_add_cell,  // `\\`, then a `g` with constant coordinates and arithmetic
    k_swap_sub_cell,
    k_swap_mul_cell,
    k_swap_div_cell,
    k_swap_mod_cell,
    k_swap_greater_cell,
    k_dup_put_imm,  // `:`, then a `p` with constant coordinates
};

// The instructions a k_rewritten operation does itself; on any other cell it leaves the
// instruction to the general loop.
inline bool is_plain_instruction(cell c, bool befunge93) {
    return (c >= '0' && c <= '9') || (!befunge93 && c >= 'a' && c <= 'f') ||
           (c > 0 && c < 128 && std::strchr("+-*/%`!:\\$", static_cast<char>(c)));
}

// The label of each kind's code in engine::execute, set by its first call.
inline const void* const* op_labels = nullptr;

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

inline std::uint64_t pack(cell a, cell b) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) |
           static_cast<std::uint32_t>(b);
}

// What a path being compiled relies on.
struct dependencies {
    std::vector<std::pair<keytree*, int>> cells;
    std::vector<std::uint64_t> absent;  // block keys
    bool wrapped = false;
    bool general_block = false;  // the move meets what is left to the general loop
};

// ---- the engine --------------------------------------------------------------------------

struct engine : bfspace_watcher {
    ip* p;
    bfspace* space;
    bool befunge93;
    std::unordered_map<std::uint64_t, std::array<path*, 4>> entries;
    std::vector<std::unique_ptr<path>> paths;  // by number; null once dropped
    std::vector<std::uint32_t> generations;
    std::vector<std::uint32_t> free_numbers;
    std::vector<std::unique_ptr<path>> dropped;  // freed when no path runs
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
    void enlist(path* fresh, const dependencies& deps);
    void execute(path* first);
};

}  // namespace zelk_path_engine
