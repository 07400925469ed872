// Funge-space: the unbounded grid of cells, stored sparsely in 16 x 16 blocks that exist only
// once a cell in them has been stored, plus the bounding rectangle of every coordinate ever
// stored (motion wraps at its edges). Also the text transfer between streams and rectangles
// of funge-space (source loading, `i`, `o`, the tracer's playfield view).
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "cell.h"
#include "f98mem.h"

inline namespace ZELK_CELL_NAMESPACE {

// The cells of a block that something outside funge-space relies on (the compiled engine's
// paths): a store that changes one of them is reported to the space's watcher.
struct block_watch {
    std::uint64_t cells[4];  // bit i: cell index i
};

inline bool bfspace_watched(const block_watch* watch, int index) {
    return (watch->cells[index >> 6] >> (index & 63)) & 1;
}

// One 16 x 16 block. Cell (x, y) lives in block (x >> 4, y >> 4) at index (x & 15) * 16 + (y & 15).
// A block is sparse from its first store: a record of its own that holds only its non-space
// cells, as `count` pairs of an index and a value in an array with room for `room` of them
// (unordered; every other cell is a space). It turns dense, a dense_keytree with all 256 cells
// in it, when it fills past bfspace_sparse_room_max, when fetches and stores have used it
// bfspace_busy_uses times (the IP running in it, say), when a compiled path is made of its
// cells, or when loaded text fills it past bfspace_thin_text_most (bfspace_make_dense).
// Turning dense moves the block to its new record, so a pointer to a sparse block lasts only
// until the next store or fetch; a dense block never moves.
struct keytree {
    cell key_x;           // x >> 4 of every cell in the block
    cell key_y;           // y >> 4 of every cell in the block
    std::uint16_t count;  // sparse: the pairs in use
    std::uint16_t room;   // sparse: 0, or a power of two up to the most; else a form mark
};

struct sparse_keytree : keytree {
    std::uint32_t uses;  // the fetches and stores that found the block
    union {
        // `room` index bytes (whole words of them: padded to a multiple of 8), then `room`
        // values; the first `count` of each are in use. Null while room is 0.
        std::uint8_t* sparse;
        sparse_keytree* next_moved;  // once moved: the next record free for a new block
    };
};

// An entry of a dense block. With 64-bit cells an entry is 32 bits wide, so that a program
// whose values fit in 32 bits, as most do, keeps its dense blocks in as little memory (and
// cache) as with 32-bit cells: a value that does not fit is kept in the block's wide values,
// made at the first such store, and its entry holds bfspace_wide_entry. With 32-bit cells an
// entry is the cell and there are no wide values.
using dense_entry = std::conditional_t<(bits_per_cell > 32), std::int32_t, cell>;
inline constexpr bool bfspace_has_wide_values = sizeof(dense_entry) < sizeof(cell);
inline constexpr dense_entry bfspace_wide_entry = std::numeric_limits<dense_entry>::min();

struct dense_keytree : keytree {
    dense_entry cells[256];  // indexed by bfspace_cell_index
    block_watch* watch;      // null while nothing relies on the block's cells; not owned
    cell* wide;              // 256 cells, read where an entry is bfspace_wide_entry; or null
};

// The marks `room` holds in a block that is not sparse: a dense one, a dense one with wide
// values, and a sparse record left behind when its block turned dense (free for a new block).
inline constexpr std::uint16_t bfspace_form_dense = 0xffff;
inline constexpr std::uint16_t bfspace_form_dense_wide = 0xfffe;
inline constexpr std::uint16_t bfspace_form_moved = 0xfffd;

inline bool bfspace_is_dense(const keytree* block) {
    return block->room >= bfspace_form_dense_wide;
}

// A dense block without wide values: each entry is the cell's value.
inline bool bfspace_is_plain_dense(const keytree* block) {
    return block->room == bfspace_form_dense;
}

// A dense block as its record.
inline dense_keytree* bfspace_dense(keytree* block) { return static_cast<dense_keytree*>(block); }
inline const dense_keytree* bfspace_dense(const keytree* block) {
    return static_cast<const dense_keytree*>(block);
}

// Whether a value is held in a dense block's entry itself.
constexpr bool bfspace_fits_entry(cell value) {
    if constexpr (bfspace_has_wide_values)  // from the wide mark + 1 to the greatest entry
        return static_cast<ucell>(value) - (bfspace_wide_entry + 1) <=
               ucell{std::numeric_limits<dense_entry>::max()} - (bfspace_wide_entry + 1);
    else
        return true;
}

// The cell at `index` of a dense block.
inline cell bfspace_dense_cell(const keytree* block, int index) {
    const dense_keytree* dense = bfspace_dense(block);
    const dense_entry entry = dense->cells[index];
    if constexpr (bfspace_has_wide_values)
        if (entry == bfspace_wide_entry) [[unlikely]]
            return dense->wide[index];
    return entry;
}

// Whether a dense block can take the value without new storage: bfspace_store_within may store
// it.
inline bool bfspace_may_store_within(const keytree* block, cell value) {
    return bfspace_fits_entry(value) || bfspace_dense(block)->wide;
}

// The most cells a sparse block holds: at the next room up (256 pairs, 1280 bytes) the sparse
// array would be larger than the dense one (1 KiB). The rooms are 2, 4, ..., 128.
inline constexpr int bfspace_sparse_room_max = 128;
inline constexpr int bfspace_sparse_rooms = 7;

// The most cells of a block that loaded text leaves sparse: two rows of it.
inline constexpr int bfspace_thin_text_most = 32;

// The uses after which a sparse block is made dense: a block in steady use is read faster from
// the array, and such blocks are few, at most one for each bfspace_busy_uses fetches and stores
// the program made.
inline constexpr std::uint32_t bfspace_busy_uses = 1024;

// Arrays of one size, handed out from chunks and taken back onto a free list (threaded through
// the arrays given back), so that a block's arrays cost no allocation of their own.
struct bfspace_pool {
    std::size_t size;  // bytes of one array, a multiple of 8
    std::vector<std::unique_ptr<std::uint8_t[]>> chunks;
    std::uint8_t* next;        // the next array never handed out, in the last chunk
    std::size_t left;          // arrays from `next` to the end of the last chunk
    std::uint8_t* given_back;  // the first array of the free list, or null
};

// Told by bfspace_store of the changes that the watcher asked for: a watched cell given a new
// value, a block created, the bounds widened, each reported by the store that did it. Only a
// dense block is watched. Told too of a store that the memory limit refused, which ends the run.
struct bfspace_watcher {
    void (*cell_changed)(bfspace_watcher* self, keytree* block, int index);
    void (*block_created)(bfspace_watcher* self, const keytree* block);
    void (*bounds_widened)(bfspace_watcher* self);
    void (*store_refused)(bfspace_watcher* self);
};

// The blocks of a rectangle of block coordinates, 16 wide and 4 high: those that exist, null for
// the others. Indexed by ((key_x & 15) << 2) | (key_y & 3). Wide, since the long lines of
// sources and of data are rows: a line then takes a quarter of each group it crosses.
struct block_group {
    keytree* blocks[64];
};

// The coordinates of a group: its blocks' keys, x >> 4 and y >> 2.
struct group_key {
    cell x, y;
    friend bool operator==(group_key, group_key) = default;
};

// A slot of the group index: a group and its coordinates; empty when null.
struct group_slot {
    group_key key;
    block_group* group;
};

inline constexpr std::size_t bfspace_blocks_per_chunk = 64;  // of either form

// The extent of one line of blocks, a row (the blocks of one key_y) or a column (of one key_x):
// the least and the greatest other key of its blocks, first > last when it has none. A move
// along the line crosses the absent blocks beyond its ends at once.
struct block_line {
    cell key;    // key_y of a row, key_x of a column
    cell first;  // key_x of the row's westmost block, key_y of the column's northmost
    cell last;
};

inline constexpr int bfspace_line_slots = 64;

struct bfspace {
    cell max_x;  // greatest x ever stored; starts at -cell_max
    cell max_y;
    cell min_x;  // least x ever stored; starts at cell_max
    cell min_y;
    // Every block, found through its group: an open-addressing hash table keyed by the group
    // coordinates, with linear probing, a power-of-two size and
    // never more than half full. Neighbouring blocks share a group, so walking through
    // funge-space mostly finds the group it just used.
    std::vector<group_slot> index;
    std::size_t group_count;
    std::size_t block_count;
    // Storage of the groups and the blocks: sparse and dense records handed out in order from
    // chunks of bfspace_blocks_per_chunk (`sparse_made` and `dense_made` of them so far; the
    // sparse ones left behind are marked moved and listed from `moved` for new blocks), and
    // the sparse blocks' arrays, from one pool per room.
    std::vector<std::unique_ptr<block_group>> groups;
    std::vector<std::unique_ptr<sparse_keytree[]>> chunks;
    std::vector<std::unique_ptr<dense_keytree[]>> dense_chunks;
    std::size_t sparse_made;
    std::size_t dense_made;
    sparse_keytree* moved;
    bfspace_pool sparse_pools[bfspace_sparse_rooms];
    bfspace_pool wide_pool;  // the wide values of dense blocks, never given back
    // The blocks used last: a direct-mapped cache indexed by the low three bits of both block
    // keys, so any 8 x 8 neighbourhood of blocks fits at once. Empty slots point at `none`,
    // whose key no coordinate can produce, so the fast path needs no null test.
    keytree* recent[64];
    keytree none;
    // The extents of the lines of blocks that moves have crossed, from when a move first needs
    // one: direct-mapped caches indexed by the low six bits of the line's key, which a new block
    // widens where they hold its row or column (empty slots have a key no block has). Finding
    // an extent looks through every block, and is paid for by the absent blocks that moves
    // cross in lines not held: `absent_crossed` counts them since the last look.
    block_line rows[bfspace_line_slots];
    block_line columns[bfspace_line_slots];
    std::size_t absent_crossed;
    bfspace_watcher* watcher;   // null when no one watches; not owned
    memory_budget* budget;      // where its storage is counted (f98mem.h); not owned
    std::size_t storage_bytes;  // what the space counts against the budget
};

inline int bfspace_recent_slot(cell key_x, cell key_y) { return ((key_x & 7) << 3) | (key_y & 7); }

// An empty funge-space whose storage is counted in `budget`; null when it cannot be had.
bfspace* bfspace_alloc(memory_budget* budget);
void bfspace_free(bfspace* space);

inline std::size_t bfspace_block_count(const bfspace* space) { return space->block_count; }

// Calls visit(block) for every block: the sparse ones, then the dense ones. The visit must not
// make a block dense.
template <typename Visit>
void bfspace_each_block(const bfspace* space, Visit visit) {
    std::size_t left = space->sparse_made;
    for (const auto& chunk : space->chunks)
        for (std::size_t i = 0; i < bfspace_blocks_per_chunk && left > 0; ++i, --left)
            if (chunk[i].room != bfspace_form_moved) visit(static_cast<const keytree&>(chunk[i]));
    left = space->dense_made;
    for (const auto& chunk : space->dense_chunks)
        for (std::size_t i = 0; i < bfspace_blocks_per_chunk && left > 0; ++i, --left)
            visit(static_cast<const keytree&>(chunk[i]));
}

inline int bfspace_line_slot(cell key) { return key & (bfspace_line_slots - 1); }

// The extent of the row of blocks `key` (the column when `column` is set) when the cache holds
// it, else null.
inline const block_line* bfspace_held_line(const bfspace* space, bool column, cell key) {
    const block_line& line = (column ? space->columns : space->rows)[bfspace_line_slot(key)];
    return line.key == key ? &line : nullptr;
}

// The extent of the row of blocks `key` (the column when `column` is set), found by looking
// through every block and then held in the cache.
const block_line* bfspace_find_line(bfspace* space, bool column, cell key);

// The block with the given block coordinates, or null when it does not exist.
keytree* find_keytree(bfspace* space, cell key_x, cell key_y);

// Stores the value at (x, y). Returns 0 when the store failed for want of storage: the cell is
// then unchanged, and when the memory limit refused the storage the space's budget says it was
// reached.
int bfspace_store(bfspace* space, cell x, cell y, cell value);

// Widens the bounds to hold (x, y), as a store there would, storing nothing.
void bfspace_include(bfspace* space, cell x, cell y);

// What bfspace_store does for a cell of an existing dense block within the bounds, the cell
// given by its block and index, when bfspace_may_store_within says the block can take the value:
// the value is written and a change of a watched cell reported.
inline void bfspace_store_within(bfspace* space, keytree* block, int index, cell value) {
    dense_keytree* dense = bfspace_dense(block);
    const dense_entry old = dense->cells[index];
    // Entries that differ are values that differ: a value that fits is never the wide mark.
    bool changed;
    if (bfspace_fits_entry(value)) [[likely]] {
        dense->cells[index] = static_cast<dense_entry>(value);
        changed = old != value;
    } else {
        changed = old != bfspace_wide_entry || dense->wide[index] != value;
        dense->cells[index] = bfspace_wide_entry;
        dense->wide[index] = value;
    }
    if (dense->watch && changed && bfspace_watched(dense->watch, index)) [[unlikely]]
        space->watcher->cell_changed(space->watcher, block, index);
}

// find_keytree, remembering the block found in the cache.
keytree* bfspace_lookup(bfspace* space, cell key_x, cell key_y);

inline int bfspace_cell_index(cell x, cell y) { return ((x & 15) << 4) | (y & 15); }

// The block holding (x, y), or null when none exists. Never creates a block.
inline keytree* bfspace_block(bfspace* space, cell x, cell y) {
    const cell key_x = x >> 4, key_y = y >> 4;
    keytree* block = space->recent[bfspace_recent_slot(key_x, key_y)];
    if (block->key_x == key_x && block->key_y == key_y) [[likely]]
        return block;
    return bfspace_lookup(space, key_x, key_y);
}

// The cell at `index` of a sparse block; a read that counts no use.
cell bfspace_sparse_cell(const keytree* block, int index);

// Calls visit(index, value) for each non-space cell of a sparse block, in no order.
template <typename Visit>
void bfspace_each_sparse_cell(const keytree* block, Visit visit) {
    const std::uint8_t* indices = static_cast<const sparse_keytree*>(block)->sparse;
    const cell* values = reinterpret_cast<const cell*>(
        indices + ((static_cast<std::size_t>(block->room) + 7) & ~7u));
    for (int i = 0; i < block->count; ++i) visit(indices[i], values[i]);
}

// The cell at `index` of a block, in either form; a read that counts no use.
inline cell bfspace_block_cell(const keytree* block, int index) {
    if (bfspace_is_dense(block)) [[likely]]
        return bfspace_dense_cell(block, index);
    return bfspace_sparse_cell(block, index);
}

// The block made dense, where it now is (the same block when it was dense already), or null
// when memory ran out (the block is then unchanged).
keytree* bfspace_make_dense(bfspace* space, keytree* block);

// bfspace_fetch past its common case: a block not in the cache, absent, or sparse.
cell bfspace_fetch_elsewhere(bfspace* space, cell x, cell y);

// The cell at (x, y); 32 where nothing was ever stored. Never creates a block. A fetch from a
// sparse block counts a use of it.
inline cell bfspace_fetch(bfspace* space, cell x, cell y) {
    const cell key_x = x >> 4, key_y = y >> 4;
    const keytree* block = space->recent[bfspace_recent_slot(key_x, key_y)];
    if (block->key_x == key_x && block->key_y == key_y && bfspace_is_plain_dense(block)) [[likely]]
        return bfspace_dense(block)->cells[bfspace_cell_index(x, y)];
    return bfspace_fetch_elsewhere(space, x, y);
}

inline int bfspace_inbounds(const bfspace* space, cell x, cell y) {
    return x >= space->min_x && x <= space->max_x && y >= space->min_y && y <= space->max_y;
}

// Lays the text of `in` into funge-space with its first byte at (x0, y0).
// Bit 0 of flags set: line ends are ordinary bytes. Spaces are never stored. Reports the width
// (greatest column stored + 1) and the row count (line breaks + 1). Returns 0 when a store failed,
// else 1.
int bfspace_fread(bfspace* space, std::FILE* in, cell x0, cell y0, cell* width, cell* rows,
                  cell flags);

// Writes the rectangle of `width` x `height` cells at (x0, y0) as lines of text, one byte per
// cell. Bit 0 of flags set: trailing spaces of each row are left out. Always returns 1.
int bfspace_fwrite(bfspace* space, std::FILE* out, cell x0, cell y0, cell width, cell height,
                   cell flags);

}  // namespace ZELK_CELL_NAMESPACE
