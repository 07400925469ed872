// Funge-space: the unbounded grid of cells, stored sparsely in 16 x 16 blocks that exist only
// once a cell in them has been stored, plus the bounding rectangle of every coordinate ever
// stored (motion wraps at its edges). Also the text transfer between streams and rectangles
// of funge-space (source loading, `i`, `o`, the tracer's playfield view).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "cell.h"

// The cells of a block that something outside funge-space relies on (the compiled engine's
// paths): a store that changes one of them is reported to the space's watcher.
struct block_watch {
    std::uint64_t cells[4];  // bit i: cell index i
};

inline bool bfspace_watched(const block_watch* watch, int index) {
    return (watch->cells[index >> 6] >> (index & 63)) & 1;
}

// One 16 x 16 block. Cell (x, y) lives in block (x >> 4, y >> 4) at index (x & 15) * 16 + (y & 15).
struct keytree {
    cell key_x;  // x >> 4 of every cell in the block
    cell key_y;  // y >> 4 of every cell in the block
    cell cells[256];
    block_watch* watch;  // null while nothing relies on the block's cells; not owned
};

// Told by bfspace_store of the changes that the watcher asked for: a watched cell given a new
// value, a block created, the bounds widened, each reported by the store that did it.
struct bfspace_watcher {
    void (*cell_changed)(bfspace_watcher* self, keytree* block, int index);
    void (*block_created)(bfspace_watcher* self, const keytree* block);
    void (*bounds_widened)(bfspace_watcher* self);
};

// The blocks of an 8 x 8 square of block coordinates: those that exist, null for the others.
// Indexed like the block cache: ((key_x & 7) << 3) | (key_y & 7).
struct block_group {
    keytree* blocks[64];
};

// A slot of the group index: a group and its packed group coordinates; empty when null.
struct group_slot {
    std::uint64_t key;
    block_group* group;
};

inline constexpr std::size_t bfspace_blocks_per_chunk = 64;

struct bfspace {
    cell max_x;  // greatest x ever stored; starts at -2147483647
    cell max_y;
    cell min_x;  // least x ever stored; starts at 2147483647
    cell min_y;
    // Every block, found through its group: an open-addressing hash table keyed by the packed
    // group coordinates (key >> 3 on both axes), with linear probing, a power-of-two size and
    // never more than half full. Neighbouring blocks share a group, so walking through
    // funge-space mostly finds the group it just used.
    std::vector<group_slot> index;
    std::size_t group_count;
    std::size_t block_count;
    // Storage of the groups and the blocks (blocks handed out in order from chunks of
    // bfspace_blocks_per_chunk).
    std::vector<std::unique_ptr<block_group>> groups;
    std::vector<std::unique_ptr<keytree[]>> chunks;
    // The blocks used last: a direct-mapped cache indexed by the low three bits of both block
    // keys, so any 8 x 8 neighbourhood of blocks fits at once. Empty slots point at `none`,
    // whose key no coordinate can produce, so the fast path needs no null test.
    keytree* recent[64];
    keytree none;
    bfspace_watcher* watcher;  // null when no one watches; not owned
};

inline int bfspace_recent_slot(cell key_x, cell key_y) { return ((key_x & 7) << 3) | (key_y & 7); }

bfspace* bfspace_alloc();
void bfspace_free(bfspace* space);

inline std::size_t bfspace_block_count(const bfspace* space) { return space->block_count; }

// Calls visit(block) for every block, in the order they were made.
template <typename Visit>
void bfspace_each_block(const bfspace* space, Visit visit) {
    std::size_t left = space->block_count;
    for (const auto& chunk : space->chunks)
        for (std::size_t i = 0; i < bfspace_blocks_per_chunk && left > 0; ++i, --left)
            visit(static_cast<const keytree&>(chunk[i]));
}

// The block with the given block coordinates, or null when it does not exist.
keytree* find_keytree(bfspace* space, cell key_x, cell key_y);

int bfspace_store(bfspace* space, cell x, cell y, cell value);

// What bfspace_store does for a cell of an existing block within the bounds, the cell given
// by its block and index: the value is written and a change of a watched cell reported.
inline void bfspace_store_within(bfspace* space, keytree* block, int index, cell value) {
    const cell old = block->cells[index];
    block->cells[index] = value;
    if (block->watch && old != value && bfspace_watched(block->watch, index)) [[unlikely]]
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

// The cell at (x, y); 32 where nothing was ever stored. Never creates a block.
inline cell bfspace_fetch(bfspace* space, cell x, cell y) {
    const keytree* block = bfspace_block(space, x, y);
    return block ? block->cells[bfspace_cell_index(x, y)] : ' ';
}

inline int bfspace_inbounds(const bfspace* space, cell x, cell y) {
    return x >= space->min_x && x <= space->max_x && y >= space->min_y && y <= space->max_y;
}

// Lays the text of `in` into funge-space with its first byte at (x0, y0). Bit 0 of flags set:
// line ends are ordinary bytes. Spaces are never stored. Reports the width (greatest column
// stored + 1) and the row count (line breaks + 1). Returns 0 when a store failed, else 1.
int bfspace_fread(bfspace* space, std::FILE* in, cell x0, cell y0, cell* width, cell* rows,
                  cell flags);

// Writes the rectangle of `width` x `height` cells at (x0, y0) as lines of text, one byte per
// cell. Bit 0 of flags set: trailing spaces of each row are left out. Always returns 1.
int bfspace_fwrite(bfspace* space, std::FILE* out, cell x0, cell y0, cell width, cell height,
                   cell flags);
