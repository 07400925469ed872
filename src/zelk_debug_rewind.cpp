// The debugger's snapshots, the record of the input, and the return to an earlier tick.
#include "zelk_debug_rewind.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "bf98spc.h"
#include "f98i.h"
#include "f98i_input.h"
#include "f98ip.h"
#include "fingerprints/MVRS.h"
#include "fingerprints/REFC.h"
#include "flags.h"
#include "run_record.h"
#include "zelk_debug_inspect.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

// Ticks between snapshots at least; more when funge-space or the stacks are large (a tick for
// each cell a snapshot copies), so that copying costs little beside the run. When there are too
// many snapshots every other one goes, and the distance between them doubles.
constexpr long long least_interval = 2000;
constexpr std::size_t most_snapshots = 64;

// One IP as a snapshot holds it: its own fields, its stacks in `stacks`. Its pointers
// (funge-space, the run, the stacks' storage) are copied too but never restored.
struct ip_image {
    ip fields{};
    std::vector<std::vector<cell>> stacks;  // the bottom stack first, each bottom first
};

// A snapshot is taken at the start of a tick, before the first IP's instruction: its IPs are
// every IP of the run in the order they run, the first on the instruction about to run and the
// others where their last instruction left them (their next move is still to come).
struct snapshot {
    long long tick = 0;
    long long tick_before = -1;  // where the tick before this one started; -1: none
    std::vector<ip_image> ips;
    bool together = false;  // the run had split: the IPs were in its list, run_record::ips
    cell last_ip_id = 0;
    bfspace* space = nullptr;  // owned
    cell min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    fi_input_held input;
    std::size_t input_reads = 0;  // reads of the record done by then
    std::size_t references = 0;   // REFC's references made by then (the table only grows)
};

struct rewind_state {
    std::vector<snapshot> snapshots;  // by tick
    long long interval = least_interval;
    std::map<long long, unsigned> seeds;  // of every snapshot ever taken, also those dropped
    std::vector<std::string> reads;       // every read of the input, in order; empty: its end
    std::size_t next_read = 0;
    long long barrier = -1;  // the last tick that ran =, i or o (or k of one); -1: none
    char barrier_instruction = 0;
    // The run has made MVRS universes: from then on every tick is a barrier, since a snapshot
    // holds only the program's universe and not which universe each IP is in.
    bool universes = false;
    bool snapshot_due = false;     // a barrier ran: a replay must start from the next tick
    long long after_barrier = -1;  // the snapshot taken for that, which thinning keeps
    // What the copies of funge-space hold: the debugger's own storage, never counted in the run's
    // memory budget.
    memory_budget copies;
};

rewind_state state;

// A seed for the random numbers from a snapshot on. The generator is made at the first snapshot,
// so that a run without the debugger does not pay for it at start-up.
unsigned next_seed() {
    static std::mt19937 seed_source{std::random_device{}()};
    return static_cast<unsigned>(seed_source());
}

void free_snapshot(snapshot& s) {
    bfspace_free(s.space);
    s.space = nullptr;
}

std::vector<std::vector<cell>> copy_stacks(const ip* p) {
    const auto* slots = reinterpret_cast<const stack*>(p->stackstack.base);
    std::vector<std::vector<cell>> stacks;
    for (int i = 0; i <= p->stackstack.top; ++i) {
        const auto* cells = reinterpret_cast<const cell*>(slots[i].base);
        stacks.emplace_back(cells, cells + slots[i].top + 1);
    }
    return stacks;
}

void restore_stacks(ip* p, const std::vector<std::vector<cell>>& stacks) {
    while (ip_stacks_measure(p) > 1) ip_freestack(p);
    ip_clearstack(p);
    for (std::size_t i = 0; i < stacks.size(); ++i) {
        if (i > 0) ip_allocstack(p);
        for (const cell value : stacks[i]) ip_push(p, value);
    }
}

// Thins the snapshots out, keeping the first and the one a replay after the last barrier starts
// from.
void keep_few_snapshots() {
    if (state.snapshots.size() <= most_snapshots) return;
    std::vector<snapshot> kept;
    for (std::size_t i = 0; i < state.snapshots.size(); ++i) {
        if (i % 2 == 0 || state.snapshots[i].tick == state.after_barrier)
            kept.push_back(std::move(state.snapshots[i]));
        else
            free_snapshot(state.snapshots[i]);
    }
    state.snapshots = std::move(kept);
    state.interval *= 2;
}

ip_image image_of(const ip* p) { return {*p, copy_stacks(p)}; }

void take_snapshot(ip* p, long long ticks, long long tick_before) {
    snapshot s;
    s.space = space_copy(p->space);
    if (!s.space) return;  // no memory: the run goes on, with no snapshot here
    const run_record* run = p->run;
    s.tick = ticks;
    s.tick_before = tick_before;
    s.together = !run->ips.empty();
    if (s.together) {
        for (const ip* each : run->ips) s.ips.push_back(image_of(each));
    } else {
        s.ips.push_back(image_of(p));
    }
    s.last_ip_id = run->last_ip_id;
    s.min_x = p->space->min_x;
    s.max_x = p->space->max_x;
    s.min_y = p->space->min_y;
    s.max_y = p->space->max_y;
    s.input = fi_input_hold(&p->run->input);
    s.input_reads = state.next_read;
    s.references = p->run->references.size();
    long long cells = static_cast<long long>(bfspace_block_count(p->space)) * 256;
    for (const ip_image& image : s.ips)
        for (const auto& cells_of_stack : image.stacks)
            cells += static_cast<long long>(cells_of_stack.size());
    state.interval = std::max(state.interval, cells);
    state.seeds[ticks] = next_seed();
    if (state.snapshot_due) state.after_barrier = ticks;
    state.snapshots.push_back(std::move(s));
    keep_few_snapshots();
}

bool snapshot_due(long long ticks) {
    if (state.snapshots.empty()) return true;
    const long long last = state.snapshots.back().tick;
    return ticks > last && (state.snapshot_due || ticks >= last + state.interval);
}

bool reaches_outside(cell instruction) {
    return instruction == '=' || instruction == 'i' || instruction == 'o';
}

// Whether the instruction is a letter that MVRS bound.
bool is_mvrs_letter(const ip* p, cell instruction) {
    return instruction >= 'A' && instruction <= 'Z' &&
           p->letters[instruction - 'A'].fingerprint == MVRS_id;
}

void note_barrier(ip* p, long long ticks) {
    cell instruction = p->stringmode ? ' ' : p->instr;
    if (instruction == 'k') instruction = inspect_repeated_by_k(p);
    if (p->run->home_space || is_mvrs_letter(p, instruction)) {
        state.barrier = ticks;
        state.universes = true;
        return;
    }
    if (p->stringmode) return;
    if (!reaches_outside(instruction)) return;
    state.barrier = ticks;
    state.barrier_instruction = static_cast<char>(instruction);
    state.snapshot_due = true;
}

// Makes funge-space hold what the copy holds, with the bounds given. Blocks are never freed, so
// every cell the copy holds lies in a block of the space.
void restore_space(bfspace* space, const snapshot& s) {
    std::vector<std::pair<cell, cell>> keys;
    bfspace_each_block(space,
                       [&](const keytree& block) { keys.emplace_back(block.key_x, block.key_y); });
    for (const auto& [key_x, key_y] : keys) {
        for (int i = 0; i < 256; ++i) {
            const cell x = cell_add(cell_mul(key_x, 16), i >> 4);
            const cell y = cell_add(cell_mul(key_y, 16), i & 15);
            const cell wanted = space_cell(s.space, x, y);
            if (space_cell(space, x, y) != wanted) bfspace_store(space, x, y, wanted);
        }
    }
    space->min_x = s.min_x;
    space->max_x = s.max_x;
    space->min_y = s.min_y;
    space->max_y = s.max_y;
}

// The IP as the snapshot holds it. The first IP of a tick was on the instruction about to run:
// it goes one step back along its delta, so that the loop's next move lands on that instruction
// again (a move that stops on a space in string mode found no space before it in its run). The
// others' next move is still to come, from where they stood.
void restore_ip(ip* p, const ip_image& image, bool first) {
    const ip& f = image.fields;
    p->x = first ? cell_sub(f.x, f.dx) : f.x;
    p->y = first ? cell_sub(f.y, f.dy) : f.y;
    p->dx = f.dx;
    p->dy = f.dy;
    p->offx = f.offx;
    p->offy = f.offy;
    p->exit_code = f.exit_code;
    p->stringmode = f.stringmode;
    p->space_seen = first ? 0 : f.space_seen;
    p->halted = 0;
    p->stranded = 0;
    p->id = f.id;
    p->team = f.team;
    std::memcpy(p->letters, f.letters, sizeof p->letters);
    p->sem_slots = f.sem_slots;
    std::memcpy(p->sem_counts, f.sem_counts, sizeof p->sem_counts);
    restore_stacks(p, image.stacks);
    p->reported_full_stack = f.reported_full_stack;
    p->reported_full_stack_stack = f.reported_full_stack_stack;
    p->reported_non_instructions = f.reported_non_instructions;
    p->subr_relative = f.subr_relative;
    p->time_utc = f.time_utc;
    p->hrti_marked = f.hrti_marked;
    p->hrti_mark_us = f.hrti_mark_us;
    p->ancestor_id = f.ancestor_id;
    p->iipc_sleep = f.iipc_sleep;
    p->sleep_x = f.sleep_x;
    p->sleep_y = f.sleep_y;
    std::memcpy(p->remapped, f.remapped, sizeof p->remapped);
    p->remaps = f.remaps;
    p->modes = f.modes;
    p->unusual = f.unusual;
}

// The IP of the run with the id, made again when it has ended since (or the run never had it
// here): the starter's own IP, or one the run owns. Null when there is no memory for it.
ip* ip_with_id(ip* starter, cell id) {
    if (starter->id == id) return starter;
    auto& owned = starter->run->split_ips;
    for (const owned_ip& o : owned)
        if (o->id == id) return o.get();
    ip* made = ip_split(starter);
    if (made) owned.emplace_back(made);
    return made;
}

// The run owns the IPs of the snapshot, and no more: the IPs made after it are let go.
void let_go_of_later_ips(run_record* run, const snapshot& s) {
    auto& owned = run->split_ips;
    const auto later = [&](const owned_ip& o) {
        return std::none_of(s.ips.begin(), s.ips.end(),
                            [&](const ip_image& image) { return image.fields.id == o->id; });
    };
    owned.erase(std::remove_if(owned.begin(), owned.end(), later), owned.end());
}

// Every IP of the snapshot as it was, and the run's list of them; returns the first, or null
// when there was no memory to make one again.
ip* restore_ips(ip* starter, const snapshot& s) {
    run_record* run = starter->run;
    let_go_of_later_ips(run, s);
    run->ips.clear();
    run->split_off.clear();
    run->last_ip_id = s.last_ip_id;
    run->quit = false;
    ip* first = nullptr;
    for (std::size_t i = 0; i < s.ips.size(); ++i) {
        ip* p = ip_with_id(starter, s.ips[i].fields.id);
        if (!p) return nullptr;
        restore_ip(p, s.ips[i], i == 0);
        if (i == 0) first = p;
        if (s.together) run->ips.push_back(p);
    }
    return first;
}

// The last snapshot at or before `tick`; there is one.
const snapshot& last_snapshot_before(long long tick) {
    const auto after = std::upper_bound(state.snapshots.begin(), state.snapshots.end(), tick,
                                        [](long long t, const snapshot& s) { return t < s.tick; });
    return *(after - 1);
}

}  // namespace

void rewind_tick(ip* p, long long ticks, long long tick_start, long long tick_before) {
    if (ticks == tick_start && snapshot_due(ticks) && !p->run->home_space) {
        take_snapshot(p, ticks, tick_before);
        state.snapshot_due = false;
    }
    if (const auto seed = state.seeds.find(ticks); seed != state.seeds.end())
        std::srand(seed->second);
    note_barrier(p, ticks);
}

bool rewind_possible(long long tick, std::string& why) {
    if (tick < 0) {
        why = "this is the first instruction: there is nothing before it";
        return false;
    }
    if (trace_log) {
        why = "no step back under -T: the log would be written again";
        return false;
    }
    if (tick <= state.barrier && state.universes) {
        why = "no step back past MVRS's letters: the snapshots hold only the program's universe";
        return false;
    }
    if (tick <= state.barrier) {
        why = std::string("no step back past the '") + state.barrier_instruction + "' at tick " +
              std::to_string(state.barrier + 1) + ": it reached outside zelk";
        return false;
    }
    if (state.snapshots.empty() || state.snapshots.front().tick > tick ||
        last_snapshot_before(tick).tick <= state.barrier) {
        why = "no snapshot to go back from (there was no memory for one)";
        return false;
    }
    return true;
}

rewind_point rewind_restore(ip* starter, long long tick) {
    const snapshot& s = last_snapshot_before(tick);
    restore_space(starter->space, s);
    ip* const first = restore_ips(starter, s);
    fi_input_give_back(&starter->run->input, s.input);
    state.next_read = s.input_reads;
    fpi_forget_references(starter->run, s.references);
    return {s.tick, s.tick_before, first};
}

std::size_t rewind_input(unsigned char* bytes, std::size_t room,
                         std::size_t (*read_more)(unsigned char* bytes, std::size_t room)) {
    if (state.next_read < state.reads.size()) {
        const std::string& read = state.reads[state.next_read++];
        const std::size_t length = std::min(read.size(), room);
        std::memcpy(bytes, read.data(), length);
        return length;
    }
    const std::size_t length = read_more(bytes, room);
    state.reads.emplace_back(reinterpret_cast<const char*>(bytes), length);
    ++state.next_read;
    return length;
}

void rewind_free() {
    for (snapshot& s : state.snapshots) free_snapshot(s);
    state.snapshots.clear();
}

bfspace* space_copy(bfspace* space) {
    bfspace* copy = bfspace_alloc(&state.copies);
    if (!copy) return nullptr;
    bfspace_each_block(space, [&](const keytree& block) {
        for (int i = 0; i < 256; ++i) {
            const cell value = bfspace_block_cell(&block, i);
            if (value != ' ')
                bfspace_store(copy, cell_add(cell_mul(block.key_x, 16), i >> 4),
                              cell_add(cell_mul(block.key_y, 16), i & 15), value);
        }
    });
    return copy;
}

cell space_cell(bfspace* space, cell x, cell y) {
    const keytree* block = bfspace_block(space, x, y);
    return block ? bfspace_block_cell(block, bfspace_cell_index(x, y)) : ' ';
}

}  // namespace ZELK_CELL_NAMESPACE
