// Funge-space storage and text transfer. Blocks are found through a hash table of groups of
// neighbouring blocks, with the blocks used last cached in the record: programs mostly work
// within a few neighbouring blocks, so the common fetch is one key comparison and an index.
// A block holds its cells sparsely until it fills or the IP runs in it, so that values
// scattered one to a block cost tens of bytes each, not a kilobyte.
#include "bf98spc.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "f98mem.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

constexpr cell no_key = cell_max;  // x >> 4 of a cell is at most cell_max >> 4: never a key
constexpr std::size_t first_index_size = 64;
// A pool's chunks start small, so that a small program's few blocks take little memory, and
// double up to the largest size.
constexpr std::size_t pool_first_chunk_bytes = 1024;
constexpr std::size_t pool_chunk_bytes = 64 * 1024;
// A list's entry for a chunk or a group, counted twice for the room the list keeps spare.
constexpr std::size_t list_entry_bytes = 2 * sizeof(void*);

// ---- the memory budget ---------------------------------------------------------------------

// Storage the memory budget refuses: a std::bad_alloc, so that it fails what asked for it as
// memory running out does; a store that it fails also ends the run.
struct storage_refused : std::bad_alloc {};

// Counts storage of the space before it is allocated; throws storage_refused when the limit
// would pass. Storage counted that then cannot be had stays counted, which errs on the safe
// side.
void count_storage(bfspace* space, std::size_t bytes) {
    if (!mem_take(space->budget, bytes)) throw storage_refused();
    space->storage_bytes += bytes;
}

// ---- pools ---------------------------------------------------------------------------------

void pool_init(bfspace_pool& pool, std::size_t size) {
    pool.size = size;
    pool.next = nullptr;
    pool.left = 0;
    pool.given_back = nullptr;
}

// An array of the pool's size, with unspecified contents. Throws std::bad_alloc when memory
// runs out.
std::uint8_t* pool_take(bfspace* space, bfspace_pool& pool) {
    if (std::uint8_t* array = pool.given_back) {
        std::memcpy(&pool.given_back, array, sizeof pool.given_back);
        return array;
    }
    if (pool.left == 0) {
        const std::size_t bytes =
            std::min(pool_chunk_bytes,
                     pool_first_chunk_bytes << std::min<std::size_t>(pool.chunks.size(), 6));
        const std::size_t per_chunk = std::max<std::size_t>(1, bytes / pool.size);
        count_storage(space, per_chunk * pool.size + list_entry_bytes);
        auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(per_chunk * pool.size);
        pool.next = chunk.get();
        pool.chunks.push_back(std::move(chunk));
        pool.left = per_chunk;
    }
    std::uint8_t* array = pool.next;
    pool.next += pool.size;
    --pool.left;
    return array;
}

void pool_give_back(bfspace_pool& pool, std::uint8_t* array) {
    std::memcpy(array, &pool.given_back, sizeof pool.given_back);
    pool.given_back = array;
}

// ---- sparse blocks -------------------------------------------------------------------------

// Kept the same as in bfspace_each_sparse_cell.
std::size_t index_bytes(int room) { return (static_cast<std::size_t>(room) + 7) & ~std::size_t{7}; }

std::size_t sparse_bytes(int room) { return index_bytes(room) + room * sizeof(cell); }

bfspace_pool& pool_of_room(bfspace* space, int room) {
    return space->sparse_pools[std::countr_zero(static_cast<unsigned>(room)) - 1];
}

sparse_keytree* as_sparse(keytree* block) { return static_cast<sparse_keytree*>(block); }
const sparse_keytree* as_sparse(const keytree* block) {
    return static_cast<const sparse_keytree*>(block);
}

std::uint8_t* sparse_indices(const keytree* block) { return as_sparse(block)->sparse; }

cell* sparse_values(const keytree* block) {
    return reinterpret_cast<cell*>(sparse_indices(block) + index_bytes(block->room));
}

// The slot of a sparse block that holds `index`, or -1. The index bytes are compared eight at
// a time: in `x` a byte is zero where the index matches, and the lowest bit the subtraction
// sets in `zero` marks the first such byte exactly (a false mark can only follow a true one).
int sparse_slot(const keytree* block, int index) {
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    const std::uint64_t pattern = ones * static_cast<std::uint8_t>(index);
    for (int base = 0; base < block->count; base += 8) {
        std::uint64_t word;
        std::memcpy(&word, sparse_indices(block) + base, sizeof word);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        const std::uint64_t x = word ^ pattern;
        std::uint64_t zero = (x - ones) & ~x & highs;
        const int in_use = block->count - base;
        if (in_use < 8) zero &= (std::uint64_t{1} << (8 * in_use)) - 1;
        if (zero) return base + (std::countr_zero(zero) >> 3);
    }
    return -1;
}

// Moves a full sparse block into the next room up. Throws std::bad_alloc, leaving the block as
// it was, when memory runs out.
void make_room(bfspace* space, keytree* block) {
    const int room = block->room ? block->room * 2 : 2;
    std::uint8_t* array = pool_take(space, pool_of_room(space, room));
    // Every index byte is set, those beyond the count too: the slot search reads whole words.
    std::memset(array, 0, index_bytes(room));
    if (block->room) {
        std::memcpy(array, sparse_indices(block), block->count);
        std::memcpy(array + index_bytes(room), sparse_values(block), block->count * sizeof(cell));
        pool_give_back(pool_of_room(space, block->room), sparse_indices(block));
    }
    as_sparse(block)->sparse = array;
    block->room = static_cast<std::uint16_t>(room);
}

keytree* make_dense(bfspace* space, keytree* block);

// ---- wide values of dense blocks -----------------------------------------------------------

// Storage for a dense block's wide values, with unspecified contents. Throws std::bad_alloc when
// memory runs out.
cell* take_wide_values(bfspace* space) {
    return reinterpret_cast<cell*>(pool_take(space, space->wide_pool));
}

void give_wide_values(keytree* dense, cell* wide) {
    bfspace_dense(dense)->wide = wide;
    dense->room = bfspace_form_dense_wide;
}

// Makes a dense block's wide values when `value` needs them. Throws std::bad_alloc when memory
// runs out.
void make_room_for(bfspace* space, keytree* dense, cell value) {
    if (!bfspace_may_store_within(dense, value)) give_wide_values(dense, take_wide_values(space));
}

// Stores into a dense block that nothing watches yet. Throws std::bad_alloc, leaving the cell as
// it was, when memory runs out.
void store_in_new_dense(bfspace* space, keytree* dense, int index, cell value) {
    make_room_for(space, dense, value);
    bfspace_store_within(space, dense, index, value);
}

// Counts a use of a sparse block: the block made dense when that made it busy, else null. When
// there is no storage for it (the memory limit, say) it is tried again after as many uses.
keytree* dense_when_busy(bfspace* space, keytree* block) {
    if (++as_sparse(block)->uses < bfspace_busy_uses) return nullptr;
    keytree* dense = bfspace_make_dense(space, block);
    if (!dense) as_sparse(block)->uses = 0;
    return dense;
}

// A store into a sparse block, which may make it dense: a space is no pair at all. Returns the
// block where it now is. Throws std::bad_alloc, leaving the block as it was, when memory runs
// out.
keytree* store_sparse(bfspace* space, keytree* block, int index, cell value) {
    if (keytree* dense = dense_when_busy(space, block)) {
        store_in_new_dense(space, dense, index, value);
        return dense;
    }
    const int slot = sparse_slot(block, index);
    if (slot >= 0) {
        cell* values = sparse_values(block);
        if (value != ' ') {
            values[slot] = value;
            return block;
        }
        const int last = --block->count;  // the last pair fills the gap
        sparse_indices(block)[slot] = sparse_indices(block)[last];
        values[slot] = values[last];
        return block;
    }
    if (value == ' ') return block;
    if (block->count == block->room) {
        if (block->room == bfspace_sparse_room_max) {
            keytree* dense = make_dense(space, block);
            store_in_new_dense(space, dense, index, value);
            return dense;
        }
        make_room(space, block);
    }
    sparse_indices(block)[block->count] = static_cast<std::uint8_t>(index);
    sparse_values(block)[block->count] = value;
    ++block->count;
    return block;
}

// ---- the index of blocks -------------------------------------------------------------------

group_key key_of_group(cell key_x, cell key_y) { return {key_x >> 4, key_y >> 2}; }

int place_in_group(cell key_x, cell key_y) { return ((key_x & 15) << 2) | (key_y & 3); }

// The slot where a key's probe starts: Fibonacci hashing spreads neighbouring groups apart.
std::size_t home_slot(group_key key, std::size_t size) {
    const std::uint64_t word = cell_pair_word(key.x, key.y);
    return static_cast<std::size_t>((word * 0x9e3779b97f4a7c15ull) >> 32) & (size - 1);
}

// The slot holding `key`, or the empty slot where it would go.
group_slot& probe(std::vector<group_slot>& index, group_key key) {
    const std::size_t mask = index.size() - 1;
    std::size_t i = home_slot(key, index.size());
    while (index[i].group && index[i].key != key) i = (i + 1) & mask;
    return index[i];
}

// Doubles the index. Throws std::bad_alloc, leaving the index as it was, when memory runs out.
void grow_index(bfspace* space) {
    const std::size_t old_bytes = space->index.size() * sizeof(group_slot);
    count_storage(space, 2 * old_bytes);
    std::vector<group_slot> bigger(space->index.size() * 2, group_slot{{0, 0}, nullptr});
    for (const group_slot& slot : space->index)
        if (slot.group) probe(bigger, slot.key) = slot;
    space->index.swap(bigger);
    space->storage_bytes -= old_bytes;
    mem_give_back(space->budget, old_bytes);
}

// The group of a block, made when it is missing. Throws std::bad_alloc when memory runs out.
block_group* group_for(bfspace* space, cell key_x, cell key_y) {
    const group_key key = key_of_group(key_x, key_y);
    if (block_group* found = probe(space->index, key).group) return found;
    if ((space->group_count + 1) * 2 > space->index.size()) grow_index(space);
    count_storage(space, sizeof(block_group) + list_entry_bytes);
    space->groups.push_back(std::make_unique<block_group>());
    block_group* group = space->groups.back().get();
    probe(space->index, key) = {key, group};
    ++space->group_count;
    return group;
}

void widen_bounds(bfspace* space, cell x, cell y) {
    if (x > space->max_x) space->max_x = x;
    if (x < space->min_x) space->min_x = x;
    if (y > space->max_y) space->max_y = y;
    if (y < space->min_y) space->min_y = y;
}

// A record for a new block, sparse or dense, with its keys set. Throws std::bad_alloc when
// memory runs out.
keytree* new_record(bfspace* space, cell key_x, cell key_y, bool dense) {
    keytree* block;
    if (dense) {
        const std::size_t in_chunk = space->dense_made % bfspace_blocks_per_chunk;
        if (in_chunk == 0)
            count_storage(space,
                          sizeof(dense_keytree[bfspace_blocks_per_chunk]) + list_entry_bytes);
        if (in_chunk == 0)
            space->dense_chunks.push_back(
                std::make_unique_for_overwrite<dense_keytree[]>(bfspace_blocks_per_chunk));
        dense_keytree* record = &space->dense_chunks.back()[in_chunk];
        ++space->dense_made;
        std::fill_n(record->cells, 256, ' ');
        record->watch = nullptr;
        record->wide = nullptr;
        record->room = bfspace_form_dense;
        block = record;
    } else {
        sparse_keytree* record = space->moved;
        if (record) {
            space->moved = record->next_moved;
        } else {
            const std::size_t in_chunk = space->sparse_made % bfspace_blocks_per_chunk;
            if (in_chunk == 0)
                count_storage(space,
                              sizeof(sparse_keytree[bfspace_blocks_per_chunk]) + list_entry_bytes);
            if (in_chunk == 0)
                space->chunks.push_back(
                    std::make_unique_for_overwrite<sparse_keytree[]>(bfspace_blocks_per_chunk));
            record = &space->chunks.back()[in_chunk];
            ++space->sparse_made;
        }
        record->room = 0;
        record->uses = 0;
        record->sparse = nullptr;
        block = record;
    }
    block->key_x = key_x;
    block->key_y = key_y;
    block->count = 0;
    return block;
}

// Widens a held line's extent to take in a new block whose key along the line is `other`.
void widen_line(block_line& line, cell key, cell other) {
    if (line.key != key) return;
    line.first = std::min(line.first, other);
    line.last = std::max(line.last, other);
}

// Throws std::bad_alloc when memory runs out.
keytree* create_block(bfspace* space, cell key_x, cell key_y) {
    block_group* group = group_for(space, key_x, key_y);
    keytree* block = new_record(space, key_x, key_y, false);
    group->blocks[place_in_group(key_x, key_y)] = block;
    space->recent[bfspace_recent_slot(key_x, key_y)] = block;
    ++space->block_count;
    widen_line(space->rows[bfspace_line_slot(key_y)], key_y, key_x);
    widen_line(space->columns[bfspace_line_slot(key_x)], key_x, key_y);
    return block;
}

// A count of cells no sparse block reaches: a store that never makes its block dense itself.
constexpr int never_dense = bfspace_sparse_room_max + 1;

// Stores into a block, creating it (sparse) when missing, made dense first when it is sparse and
// holds `dense_from` cells or more, and reports to the watcher. Returns 0 when memory ran out,
// else 1.
int store_in(bfspace* space, cell x, cell y, cell value, int dense_from) {
    keytree* block = bfspace_block(space, x, y);
    const bool created = !block;
    const int index = bfspace_cell_index(x, y);
    try {
        if (!block) block = create_block(space, x >> 4, y >> 4);
        if (!bfspace_is_dense(block) && block->count >= dense_from)
            block = make_dense(space, block);
        if (!bfspace_is_dense(block)) block = store_sparse(space, block, index, value);
        if (bfspace_is_dense(block)) make_room_for(space, block, value);
    } catch (const storage_refused&) {
        space->budget->reached = true;
        if (bfspace_watcher* watcher = space->watcher) watcher->store_refused(watcher);
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const bool widens = !bfspace_inbounds(space, x, y);
    widen_bounds(space, x, y);
    if (bfspace_watcher* watcher = space->watcher) {
        if (created) watcher->block_created(watcher, block);
        if (widens) watcher->bounds_widened(watcher);
    }
    if (bfspace_is_dense(block)) bfspace_store_within(space, block, index, value);
    return 1;
}

}  // namespace

bfspace* bfspace_alloc(memory_budget* budget) {
    if (!mem_take(budget, sizeof(bfspace))) return nullptr;
    bfspace* space = new (std::nothrow) bfspace;
    if (!space) {
        mem_give_back(budget, sizeof(bfspace));
        return nullptr;
    }
    space->budget = budget;
    space->storage_bytes = sizeof(bfspace);
    try {
        count_storage(space, first_index_size * sizeof(group_slot));
        space->index.assign(first_index_size, group_slot{{0, 0}, nullptr});
    } catch (const std::bad_alloc&) {
        bfspace_free(space);
        return nullptr;
    }
    space->group_count = 0;
    space->block_count = 0;
    space->sparse_made = 0;
    space->dense_made = 0;
    space->moved = nullptr;
    space->max_x = -cell_max;
    space->max_y = -cell_max;
    space->min_x = cell_max;
    space->min_y = cell_max;
    for (int i = 0; i < bfspace_sparse_rooms; ++i)
        pool_init(space->sparse_pools[i], sparse_bytes(2 << i));
    pool_init(space->wide_pool, 256 * sizeof(cell));
    space->none.key_x = no_key;
    space->none.key_y = no_key;
    space->none.count = 0;
    space->none.room = 0;
    space->watcher = nullptr;
    for (keytree*& slot : space->recent) slot = &space->none;
    for (block_line& line : space->rows) line = {no_key, 0, -1};
    for (block_line& line : space->columns) line = {no_key, 0, -1};
    space->absent_crossed = 0;
    return space;
}

void bfspace_free(bfspace* space) {
    mem_give_back(space->budget, space->storage_bytes);
    delete space;
}

keytree* find_keytree(bfspace* space, cell key_x, cell key_y) {
    const block_group* group = probe(space->index, key_of_group(key_x, key_y)).group;
    return group ? group->blocks[place_in_group(key_x, key_y)] : nullptr;
}

keytree* bfspace_lookup(bfspace* space, cell key_x, cell key_y) {
    keytree* block = find_keytree(space, key_x, key_y);
    if (block) space->recent[bfspace_recent_slot(key_x, key_y)] = block;
    return block;
}

const block_line* bfspace_find_line(bfspace* space, bool column, cell key) {
    block_line& line = (column ? space->columns : space->rows)[bfspace_line_slot(key)];
    line = {key, cell_max, -cell_max};
    bfspace_each_block(space, [&](const keytree& block) {
        if (column ? block.key_x == key : block.key_y == key)
            widen_line(line, key, column ? block.key_y : block.key_x);
    });
    return &line;
}

cell bfspace_sparse_cell(const keytree* block, int index) {
    const int slot = sparse_slot(block, index);
    return slot >= 0 ? sparse_values(block)[slot] : ' ';
}

cell bfspace_fetch_elsewhere(bfspace* space, cell x, cell y) {
    keytree* block = bfspace_block(space, x, y);
    if (!block) return ' ';
    const int index = bfspace_cell_index(x, y);
    if (bfspace_is_dense(block)) return bfspace_dense_cell(block, index);
    if (keytree* dense = dense_when_busy(space, block)) return bfspace_dense_cell(dense, index);
    return bfspace_sparse_cell(block, index);
}

namespace {

// bfspace_make_dense for a store, which fails when it fails: throws std::bad_alloc (storage_refused
// when the budget refused it), leaving the block as it was.
keytree* make_dense(bfspace* space, keytree* block) {
    if (bfspace_is_dense(block)) return block;
    // The wide values first: once the new record exists, nothing may fail.
    bool any_wide = false;
    if (block->room)
        bfspace_each_sparse_cell(block,
                                 [&](int, cell value) { any_wide |= !bfspace_fits_entry(value); });
    cell* wide = any_wide ? take_wide_values(space) : nullptr;
    keytree* dense = new_record(space, block->key_x, block->key_y, true);
    if (wide) give_wide_values(dense, wide);
    if (block->room) {
        bfspace_each_sparse_cell(block, [&](int index, cell value) {
            bfspace_store_within(space, dense, index, value);
        });
        pool_give_back(pool_of_room(space, block->room), sparse_indices(block));
    }
    probe(space->index, key_of_group(block->key_x, block->key_y))
        .group->blocks[place_in_group(block->key_x, block->key_y)] = dense;
    space->recent[bfspace_recent_slot(block->key_x, block->key_y)] = dense;
    block->key_x = no_key;  // left behind: no cache slot can match it
    block->key_y = no_key;
    block->room = bfspace_form_moved;
    block->count = 0;
    as_sparse(block)->next_moved = space->moved;
    space->moved = as_sparse(block);
    return dense;
}

}  // namespace

keytree* bfspace_make_dense(bfspace* space, keytree* block) {
    try {
        return make_dense(space, block);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void bfspace_include(bfspace* space, cell x, cell y) {
    if (bfspace_inbounds(space, x, y)) return;
    widen_bounds(space, x, y);
    if (space->watcher) space->watcher->bounds_widened(space->watcher);
}

int bfspace_store(bfspace* space, cell x, cell y, cell value) {
    keytree* block = bfspace_block(space, x, y);
    if (block && bfspace_is_dense(block) && bfspace_inbounds(space, x, y) &&
        bfspace_may_store_within(block, value)) [[likely]] {
        bfspace_store_within(space, block, bfspace_cell_index(x, y), value);
        return 1;
    }
    return store_in(space, x, y, value, never_dense);
}

namespace {

// The cell at (x, y) for writing it out: a read that counts no use of a sparse block.
cell read_text(bfspace* space, cell x, cell y) {
    const keytree* block = bfspace_block(space, x, y);
    return block ? bfspace_block_cell(block, bfspace_cell_index(x, y)) : ' ';
}

// Loaded text is the program, or data laid out as text: the IP runs through it, and its rows
// mostly fill the blocks they cross. A block is made dense once the text has filled more than
// bfspace_thin_text_most of its cells; a block that the text crosses more thinly (a long line's
// blocks, say, a row of 16 cells each) stays sparse, in a tenth of the memory, until it fills
// or is used often.
int store_text(bfspace* space, cell x, cell y, cell c) {
    return store_in(space, x, y, c, bfspace_thin_text_most);
}

// The bytes of a stream, read a buffer at a time: a load reads every byte of its file.
class byte_reader {
public:
    explicit byte_reader(std::FILE* in)
        : in_(in), buffer_(std::make_unique_for_overwrite<unsigned char[]>(buffer_size)) {}

    int next() {
        if (at_ == end_ && !refill()) return EOF;
        return buffer_[at_++];
    }
    // The next byte, left to be read again.
    int peek() {
        if (at_ == end_ && !refill()) return EOF;
        return buffer_[at_];
    }
    // Reads on past the bytes equal to `byte` that come next; returns how many there were.
    std::size_t skip_run_of(unsigned char byte) {
        std::size_t skipped = 0;
        while (at_ < end_ || refill()) {
            const std::size_t start = at_;
            while (at_ < end_ && buffer_[at_] == byte) ++at_;
            skipped += at_ - start;
            if (at_ < end_) break;
        }
        return skipped;
    }

private:
    bool refill() {
        at_ = 0;
        end_ = std::fread(buffer_.get(), 1, buffer_size, in_);
        return end_ > 0;
    }

    // Not cleared when made: a small source is loaded without writing the whole buffer first.
    static constexpr std::size_t buffer_size = 1 << 16;
    std::FILE* in_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t at_ = 0, end_ = 0;
};

}  // namespace

int bfspace_fread(bfspace* space, std::FILE* in, cell x0, cell y0, cell* width, cell* rows,
                  cell flags) {
    const bool binary = flags & 1;
    *width = 0;
    *rows = 0;
    cell x = x0, y = y0;
    byte_reader bytes(in);
    // The dense block of the last cell loaded: the next cells of a row mostly fall in it, and
    // once they are within the bounds they are written there with no search.
    keytree* row_block = nullptr;
    for (;;) {
        const int c = bytes.next();
        if (!binary && (c == '\n' || c == '\r')) {
            if (c == '\r' && bytes.peek() == '\n') bytes.next();
            x = x0;
            y = cell_add(y, 1);
            if (cell_sub(y, y0) > *rows) *rows = cell_sub(y, y0);
            continue;
        }
        if (c == EOF) break;  // end of input, or a read error: either way the load ends
        if (c == ' ') {       // spaces are never stored: a run of them only moves x on
            x = cell_add(x, static_cast<cell>(1 + bytes.skip_run_of(' ')));
            continue;
        }
        if (row_block && row_block->key_x == x >> 4 && row_block->key_y == y >> 4 &&
            bfspace_is_dense(row_block) && bfspace_inbounds(space, x, y)) {
            bfspace_store_within(space, row_block, bfspace_cell_index(x, y), c);
        } else {
            if (!store_text(space, x, y, c)) return 0;
            row_block = bfspace_block(space, x, y);
        }
        if (cell_sub(cell_add(x, 1), x0) > *width) *width = cell_sub(cell_add(x, 1), x0);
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
            cell c = read_text(space, cell_add(x0, column), y);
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

}  // namespace ZELK_CELL_NAMESPACE
