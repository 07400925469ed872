// The compiled engine: the engine record, the paths dropped when funge-space changes under
// them, and path_run, which runs the IP on paths and leaves the rest to the general loop.
//
// A path relies on every cell its moves and literals read, on the bounds when one of its moves
// wrapped, and on the absence of every block its moves crossed where none existed. Funge-space
// reports changes of those (bfspace_watcher), and exactly the paths that rely on them are
// dropped, the exits linked to them set back to their stubs, and freed once no path runs; a
// store by the running path into what it relies on ends it at once. A block whose cells are changed
// again and again under its paths, and wraps or crossed blocks that keep dropping paths, are left
// to the general loop for the rest of the run, so self-modifying code is not compiled over and
// over. String mode, other deltas, moves too long for a path and an IP with remaps or modes run on
// the general loop too, a few ticks at a time.
//
// Compiling and watching paths is paid for by the ticks run: past a free allowance, a path is
// compiled only while the work of all paths so far (cells walked, operations, entries of what
// they rely on) stays within a share of the ticks run; else the general loop runs on from
// there for a while. What a path relies on is kept as runs of cells along a line of a block,
// and the lists of paths per block are compacted once they have doubled, so that a path costs
// in proportion to what it covers.
//
// Counting ticks (in a build that counts them, or under a tick limit), each operation knows the
// ticks of its path up to it; a path is entered only when all of it fits within the budget, and
// the general loop runs the last ticks. Runs that do not count have code of their own, which
// neither counts nor checks. The general
// loop (zelk_loop.h) gets an explicit budget for each of its runs: so many ticks, or so many
// crossings into other blocks.
#include "zelk_path.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "bf98spc.h"
#include "f98ip.h"
#include "flags.h"
#include "run_record.h"
#include "zelk_loop.h"
#include "zelk_path_engine.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace zelk_path_engine {
namespace {

constexpr long long general_blocks_for_good = 64;  // block changes of such a general run
constexpr long long general_ticks_off_path = 16;   // string mode, other deltas, unusual IPs
constexpr long long general_ticks_over_budget = 256;

#ifdef ZELK_COUNT_TICKS
long long work_of_runs = 0;
#endif

void on_cell_changed(bfspace_watcher* self, keytree* block, int index);
void on_block_created(bfspace_watcher* self, const keytree* block);
void on_bounds_widened(bfspace_watcher* self);
void on_store_refused(bfspace_watcher* self);

}  // namespace

// The paths are of the universe the program was loaded into, where every usual IP is; an IP in
// another universe (MVRS) is unusual and runs on the general loop.
engine::engine(ip* owner)
    : p(owner), space(run_home_space(*owner->run, owner->space)), befunge93(b93) {
    cell_changed = on_cell_changed;
    block_created = on_block_created;
    bounds_widened = on_bounds_widened;
    store_refused = on_store_refused;
    scratch.space = space;
    space->watcher = this;
}

engine::~engine() {
    space->watcher = nullptr;
    for (keytree* block : watched_blocks) bfspace_dense(block)->watch = nullptr;
}

void engine::drop(path* doomed) {
    if (*doomed->slot == doomed) *doomed->slot = nullptr;
    for (const exit_ref& r : doomed->linked_from)
        if (live(r.from)) {
            path* from = paths[r.from.id].get();
            from->exits[r.exit].next = stub_link(from, from->exits[r.exit]);
        }
    ++generations[doomed->id];
    free_numbers.push_back(doomed->id);
    if (doomed == running) running_dropped = true;
    dropped.push_back(std::move(paths[doomed->id]));
}

bool engine::drop(path_ref r) {
    if (!live(r)) return false;
    drop(paths[r.id].get());
    return true;
}

void engine::free_dropped() { dropped.clear(); }

namespace {

template <typename Ref, typename Live>
void compact(std::vector<Ref>& refs, std::size_t& compact_at, Live live) {
    if (refs.size() < compact_at) return;
    std::erase_if(refs, [&](const Ref& r) { return !live(r); });
    compact_at = std::max<std::size_t>(64, refs.size() * 2);
}

}  // namespace

void engine::link(path* from, path_exit& way, path* to) {
    way.next = {to->ops.data(), to, to->ticks};
    compact(to->linked_from, to->linked_from_compact_at,
            [&](const exit_ref& r) { return live(r.from); });
    const auto exit = static_cast<std::uint16_t>(&way - from->exits.data());
    to->linked_from.push_back({{from->id, generations[from->id]}, exit});
}

namespace {

void on_cell_changed(bfspace_watcher* self, keytree* block, int index) {
    engine& e = *static_cast<engine*>(self);
    auto* record = static_cast<block_record*>(bfspace_dense(block)->watch);
    bool dropped_any = false;
    std::erase_if(record->relying, [&](const cell_ref& r) {
        if (r.cells.covers(index)) {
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
    for (path_ref r : found->second.relying) dropped_any |= e.drop(r);
    e.absent_kills += dropped_any;
    e.absent_blocks.erase(found);
}

// The memory limit refused a store, and the run ends there: the running path is dropped, so
// that it ends at the store as at one that rewrote it, with no test of its own.
void on_store_refused(bfspace_watcher* self) {
    engine& e = *static_cast<engine*>(self);
    if (e.running) e.drop(e.running);
}

void on_bounds_widened(bfspace_watcher* self) {
    engine& e = *static_cast<engine*>(self);
    bool dropped_any = false;
    for (path_ref r : e.wrapping) dropped_any |= e.drop(r);
    e.wrap_kills += dropped_any;
    e.wrapping.clear();
}

}  // namespace

void engine::enlist(path* fresh, const dependencies& deps) {
    const path_ref me{fresh->id, generations[fresh->id]};
    for (auto [block, run] : deps.cells) {
        if (general_blocks.count(block)) continue;
        if (!bfspace_dense(block)->watch) {
            records.push_back(std::make_unique<block_record>());
            bfspace_dense(block)->watch = records.back().get();
            std::memset(bfspace_dense(block)->watch->cells, 0,
                        sizeof bfspace_dense(block)->watch->cells);
            watched_blocks.push_back(block);
        }
        auto* record = static_cast<block_record*>(bfspace_dense(block)->watch);
        for (int i = 0, index = run.first; i < run.count; ++i, index += run.stride)
            record->cells[index >> 6] |= std::uint64_t{1} << (index & 63);
        compact(record->relying, record->compact_at,
                [&](const cell_ref& r) { return live(r.path); });
        record->relying.push_back({me, run});
    }
    auto absent = deps.absent;
    std::sort(absent.begin(), absent.end());
    absent.erase(std::unique(absent.begin(), absent.end()), absent.end());
    for (cell_pair key : absent) {
        absent_record& record = absent_blocks[key];
        compact(record.relying, record.compact_at, [&](path_ref r) { return live(r); });
        record.relying.push_back(me);
    }
    if (deps.wrapped) {
        compact(wrapping, wrapping_compact_at, [&](path_ref r) { return live(r); });
        wrapping.push_back(me);
    }
    work += static_cast<long long>(deps.cells.size() + absent.size()) + deps.wrapped;
}

const char* op_name(op_kind kind) {
    static constexpr const char* names[] = {
#define PATH_OP_NAME(name) #name,
#define PATH_OP_MEMBER_NAME(family, character, name, function) #family ":" #name,
#define PATH_OP_FAMILY_NAMES(family) FI_BINARY_INSTRUCTIONS(PATH_OP_MEMBER_NAME, family)
        PATH_OPERATIONS(PATH_OP_NAME, PATH_OP_FAMILY_NAMES)
#undef PATH_OP_NAME
#undef PATH_OP_MEMBER_NAME
#undef PATH_OP_FAMILY_NAMES
    };
    static_assert(std::size(names) == op_kind_count, "a name for every operation kind");
    return kind < op_kind_count ? names[kind] : "?";
}

}  // namespace zelk_path_engine

using namespace zelk_path_engine;

namespace {

// The general loop's share of a compiled run, within what is left of the budget. The compiled
// engine serves unattended runs only. Returns the ticks run when the run had a count of them,
// else 0.
template <bool Counting>
long long run_general(ip* p, long long& left, loop_budget budget) {
    budget.ticks = std::min(budget.ticks, left);
    const loop_budget after = loop_run(p, budget, loop_looks::at_nothing);
    if constexpr (Counting) left -= budget.ticks - after.ticks;
    return budget.ticks == loop_unbounded ? 0 : budget.ticks - after.ticks;
}

template <bool Counting>
long long run_paths(ip* p, long long ticks) {
    engine e(p);
    run_record* const run = p->run;
    [[maybe_unused]] const long long work_before = run->path_work;
    e.work = run->path_work;
    e.earned = run->path_earned;
    long long left = ticks;
    for (;;) {
        e.free_dropped();
        e.running = nullptr;
        if (p->halted) break;
        if (Counting && left <= 0) break;
        const int dir = direction_of({p->dx, p->dy});
        // An IP with remaps or modes (ip::unusual) runs on the general loop until it has none.
        if (p->stringmode || p->space_seen || dir < 0 || p->unusual) {
            e.earned += run_general<Counting>(p, left, {general_ticks_off_path, loop_unbounded});
            continue;
        }
        path* P = e.entry(p->x, p->y, dir);
        if (!P && !e.may_compile()) {
            e.earned += run_general<Counting>(p, left, {general_ticks_over_budget, loop_unbounded});
            continue;
        }
        if (!P) {
            path** slot = e.slot_for(p->x, p->y, dir);
            P = *slot = e.compile(p->x, p->y, dir, slot);
        } else if (P->ready) {
            e.earned += P->sure_ticks;
        }
        if (P->general_for_good) {
            run_general<Counting>(p, left,
                                  {Counting ? left : loop_unbounded, general_blocks_for_good});
            continue;
        }
        if (P->general > 0) {
            e.earned += run_general<Counting>(p, left, {P->general, loop_unbounded});
            continue;
        }
        if (Counting && P->ticks > left) {
            run_general<Counting>(p, left, {left, loop_unbounded});
            continue;
        }
        const run_result ran = e.execute<Counting>(P, left);
        if constexpr (Counting) left -= ran.ticks;
        if (ran.general_ticks > 0)
            e.earned += run_general<Counting>(p, left, {ran.general_ticks, loop_unbounded});
    }
    run->path_work = e.work;
    run->path_earned = e.earned;
#ifdef ZELK_COUNT_TICKS
    work_of_runs += e.work - work_before;
#endif
    return left;
}

}  // namespace

long long path_run(ip* p, long long ticks) {
    return ticks == loop_unbounded ? run_paths<false>(p, ticks) : run_paths<true>(p, ticks);
}

#ifdef ZELK_COUNT_TICKS
long long path_work() { return work_of_runs; }
#endif

}  // namespace ZELK_CELL_NAMESPACE
