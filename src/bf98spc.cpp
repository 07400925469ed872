// Funge-space storage and text transfer. Blocks are found through a hash table of groups of
// neighbouring blocks, with the blocks used last cached in the record: programs mostly work
// within a few neighbouring blocks, so the common fetch is one key comparison and an index.
#include "bf98spc.h"

#include <new>

namespace {

constexpr cell no_key = 0x7fffffff;  // x >> 4 of a cell is at most 0x07ffffff: never a key
constexpr std::size_t first_index_size = 64;

std::uint64_t pack_key(cell key_x, cell key_y) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(key_x)) << 32) |
           static_cast<std::uint32_t>(key_y);
}

std::uint64_t group_key(cell key_x, cell key_y) { return pack_key(key_x >> 3, key_y >> 3); }

int place_in_group(cell key_x, cell key_y) { return bfspace_recent_slot(key_x, key_y); }

// The slot where a key's probe starts: Fibonacci hashing spreads neighbouring groups apart.
std::size_t home_slot(std::uint64_t key, std::size_t size) {
    return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ull) >> 32) & (size - 1);
}

// The slot holding `key`, or the empty slot where it would go.
group_slot& probe(std::vector<group_slot>& index, std::uint64_t key) {
    const std::size_t mask = index.size() - 1;
    std::size_t i = home_slot(key, index.size());
    while (index[i].group && index[i].key != key) i = (i + 1) & mask;
    return index[i];
}

// Doubles the index. Throws std::bad_alloc, leaving the index as it was, when memory runs out.
void grow_index(bfspace* space) {
    std::vector<group_slot> bigger(space->index.size() * 2, group_slot{0, nullptr});
    for (const group_slot& slot : space->index)
        if (slot.group) probe(bigger, slot.key) = slot;
    space->index.swap(bigger);
}

// The group of a block, made when it is missing. Throws std::bad_alloc when memory runs out.
block_group* group_for(bfspace* space, cell key_x, cell key_y) {
    const std::uint64_t key = group_key(key_x, key_y);
    if (block_group* found = probe(space->index, key).group) return found;
    if ((space->group_count + 1) * 2 > space->index.size()) grow_index(space);
    space->groups.push_back(std::make_unique<block_group>());
    block_group* group = space->groups.back().get();
    probe(space->index, key) = {key, group};
    ++space->group_count;
    return group;
}

// Throws std::bad_alloc when memory runs out.
keytree* create_block(bfspace* space, cell key_x, cell key_y) {
    block_group* group = group_for(space, key_x, key_y);
    const std::size_t in_chunk = space->block_count % bfspace_blocks_per_chunk;
    if (in_chunk == 0)
        space->chunks.push_back(
            std::make_unique_for_overwrite<keytree[]>(bfspace_blocks_per_chunk));
    keytree* block = &space->chunks.back()[in_chunk];
    block->key_x = key_x;
    block->key_y = key_y;
    for (cell& c : block->cells) c = ' ';
    block->watch = nullptr;
    group->blocks[place_in_group(key_x, key_y)] = block;
    ++space->block_count;
    return block;
}

void widen_bounds(bfspace* space, cell x, cell y) {
    if (x > space->max_x) space->max_x = x;
    if (x < space->min_x) space->min_x = x;
    if (y > space->max_y) space->max_y = y;
    if (y < space->min_y) space->min_y = y;
}

}  // namespace

bfspace* bfspace_alloc() {
    bfspace* space = new (std::nothrow) bfspace;
    if (!space) return nullptr;
    try {
        space->index.assign(first_index_size, group_slot{0, nullptr});
    } catch (const std::bad_alloc&) {
        delete space;
        return nullptr;
    }
    space->group_count = 0;
    space->block_count = 0;
    space->max_x = -2147483647;
    space->max_y = -2147483647;
    space->min_x = 2147483647;
    space->min_y = 2147483647;
    space->none.key_x = no_key;
    space->none.key_y = no_key;
    for (cell& c : space->none.cells) c = ' ';
    space->none.watch = nullptr;
    space->watcher = nullptr;
    for (keytree*& slot : space->recent) slot = &space->none;
    return space;
}

void bfspace_free(bfspace* space) { delete space; }

keytree* find_keytree(bfspace* space, cell key_x, cell key_y) {
    const block_group* group = probe(space->index, group_key(key_x, key_y)).group;
    return group ? group->blocks[place_in_group(key_x, key_y)] : nullptr;
}

keytree* bfspace_lookup(bfspace* space, cell key_x, cell key_y) {
    keytree* block = find_keytree(space, key_x, key_y);
    if (block) space->recent[bfspace_recent_slot(key_x, key_y)] = block;
    return block;
}

// A store that creates its block or widens the bounds.
static int store_widening(bfspace* space, keytree* block, cell x, cell y, cell value) {
    bool created = false;
    if (!block) {
        const cell key_x = x >> 4, key_y = y >> 4;
        try {
            block = create_block(space, key_x, key_y);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        space->recent[bfspace_recent_slot(key_x, key_y)] = block;
        created = true;
    }
    const bool widens = !bfspace_inbounds(space, x, y);
    widen_bounds(space, x, y);
    if (bfspace_watcher* watcher = space->watcher) {
        if (created) watcher->block_created(watcher, block);
        if (widens) watcher->bounds_widened(watcher);
    }
    bfspace_store_within(space, block, bfspace_cell_index(x, y), value);
    return 1;
}

int bfspace_store(bfspace* space, cell x, cell y, cell value) {
    keytree* block = bfspace_block(space, x, y);
    if (!block || !bfspace_inbounds(space, x, y)) [[unlikely]]
        return store_widening(space, block, x, y, value);
    bfspace_store_within(space, block, bfspace_cell_index(x, y), value);
    return 1;
}

int bfspace_fread(bfspace* space, std::FILE* in, cell x0, cell y0, cell* width, cell* rows,
                  cell flags) {
    const bool binary = flags & 1;
    *width = 0;
    *rows = 0;
    cell x = x0, y = y0;
    while (!std::feof(in)) {
        int c = std::getc(in);
        if (!binary && (c == '\n' || c == '\r')) {
            if (c == '\r') {
                int next = std::getc(in);
                if (next != '\n' && next != EOF) std::ungetc(next, in);
            }
            x = x0;
            y = cell_add(y, 1);
            if (cell_sub(y, y0) > *rows) *rows = cell_sub(y, y0);
            continue;
        }
        if (c == EOF) break;  // end of input, or a read error: either way the load ends
        if (c != ' ') {
            if (!bfspace_store(space, x, y, c)) return 0;
            if (cell_sub(cell_add(x, 1), x0) > *width) *width = cell_sub(cell_add(x, 1), x0);
        }
        x = cell_add(x, 1);
    }
    *rows = cell_add(*rows, 1);
    return 1;
}

int bfspace_fwrite(bfspace* space, std::FILE* out, cell x0, cell y0, cell width, cell height,
                   cell flags) {
    const bool linear = flags & 1;
    for (cell row = 0; row < height; ++row) {
        cell y = cell_add(y0, row);
        cell pending = 0;
        for (cell column = 0; column < width; ++column) {
            cell c = bfspace_fetch(space, cell_add(x0, column), y);
            if (c == ' ') {
                ++pending;
                continue;
            }
            for (; pending > 0; --pending) std::putc(' ', out);
            std::putc(c & 0xff, out);
        }
        if (!linear)
            for (; pending > 0; --pending) std::putc(' ', out);
        std::putc('\n', out);
    }
    return 1;
}
