// TRDS: IP travel in time and space. Time is the count of the run's ticks, the first being tick
// 0; in each tick every IP of the run that is not frozen runs one instruction, and while time
// stands still the ticks of the IP that stopped it do not count. An IP sets its tardis, then J
// takes it there:
//   C ( -> )      time goes on
//   D ( V -> )    the destination in space, V
//   E ( V -> )    the destination in space, V away from where the jump is made
//   G ( -> n )    the current time
//   I ( -> )      the destination becomes the source of the IP's last jump: its time, place and
//                 delta; reflects when the IP has not jumped
//   J ( -> )      jumps, once the tick is over
//   P ( -> n )    the earliest time a jump can reach: 0, the run keeps its whole history
//   R ( -> )      the settings go back to their defaults: the time, place and delta of the jump
//   S ( -> )      time stands still: only this IP runs, until C, or until it ends or jumps
//                 into the future
//   T ( n -> )    the destination time, n
//   U ( n -> )    the destination time, n after the time of the jump
//   V ( V -> )    the delta after the jump
// After a jump in space the IP's first instruction is the one it lands on; without one it goes
// on from the J. A jump into the future freezes the IP until that time. A jump into the past (a
// time before 0 is 0) runs the run again from its start, funge-space as loaded and the first IP
// before its first tick, to the time of arrival, where the traveller joins the run, to run first
// in that tick; the travellers that arrive later than that are forgotten, and every one that
// arrives then or earlier arrives again at its time. Its earlier self ends in the tick where it
// jumped, before it runs. The input read before the jump is read again, and the output shown
// before it is produced again without being shown.
//
// The engines run the run until an IP loads TRDS; the load stops them (as `q` does), and TRDS
// runs the run again from its start to its end, on the general loop, an IP's tick at a time, so
// that it knows the time and can start again.
#include "TRDS.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../bf98spc.h"
#include "../f98fp.h"
#include "../f98mem.h"
#include "../flags.h"
#include "../run_record.h"
#include "../zelk_loop.h"
#include "../zelk_run.h"
#include "fpi.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

// What an IP wrote in one tick: the bytes shown in some history, and the bytes written in the
// present one, the `history`th.
struct output_key {
    long long time;
    cell id, incarnation;
    auto operator<=>(const output_key&) const = default;
};
struct output_count {
    std::size_t shown = 0, written = 0;
    long long history = 0;
};
// A map node's storage as the memory budget counts it.
constexpr std::size_t output_entry_bytes = sizeof(output_key) + sizeof(output_count) + 48;

// An IP that has jumped into the past, as it arrives, and the earlier self that it leaves.
struct traveller {
    owned_ip state;
    long long arrival;
    long long departure;   // the tick in which it jumped
    cell id, incarnation;  // its earlier self's
};

}  // namespace

struct trds_history {
    // How the run begins: the source file's bytes (counted in the memory budget), the first IP
    // before its first tick, the seed of the random numbers, and every byte of input read.
    memory_budget* budget;
    std::string source;
    owned_ip start;
    unsigned seed = 0;
    std::string input;
    bool takes_over = false;  // an IP loaded TRDS where the engines ran the run
    bool drives = false;      // TRDS runs the run
    // The present history: its funge-space, the IPs it began with and those that arrived in it
    // (those a `t` made are the run's, in split_ips), the travellers in the order they jumped,
    // and the time.
    bfspace* space = nullptr;
    std::vector<owned_ip> arrived;
    std::vector<traveller> travellers;
    long long now = 0;
    long long met = -1;     // the last time whose arrivals and departures have taken place
    ip* stopper = nullptr;  // the IP that stopped time, while time stands still
    cell journeys = 0;      // journeys into the past so far: each traveller's incarnation
    // The output: the bytes the engines showed before TRDS drove the run, still to be passed
    // over as its first history writes them again, and what each IP wrote in each tick since.
    long long histories = 0;
    std::size_t shown_before = 0;
    std::map<output_key, output_count> output;
};

// What the history counted in the memory budget goes back: the source, the record of the output,
// and the records of the travellers (their stacks are counted as every IP's are).
void trds_history_free(trds_history* history) {
    mem_give_back(history->budget, history->source.size() +
                                       history->output.size() * output_entry_bytes +
                                       history->travellers.size() * sizeof(ip));
    history->arrived.clear();
    history->travellers.clear();
    history->start.reset();
    if (history->space) bfspace_free(history->space);
    delete history;
}

namespace {

trds_history& history_of(const ip* p) { return *p->run->history; }

// ---- the letters ----------------------------------------------------------------------------

void time_goes_on(ip* p) { history_of(p).stopper = nullptr; }

void stop_time(ip* p) { history_of(p).stopper = p; }

void set_space(ip* p, int given) {
    const fpi_vector v = fpi_pop_vector(p);
    p->tardis.space_given = given;
    p->tardis.x = v.x;
    p->tardis.y = v.y;
}

void space_absolute(ip* p) { set_space(p, ip_tardis_absolute); }

void space_relative(ip* p) { set_space(p, ip_tardis_relative); }

void set_time(ip* p, int given) {
    p->tardis.time = ip_pop(p);
    p->tardis.time_given = given;
}

void time_absolute(ip* p) { set_time(p, ip_tardis_absolute); }

void time_relative(ip* p) { set_time(p, ip_tardis_relative); }

void delta_after(ip* p) {
    const fpi_vector v = fpi_pop_vector(p);
    p->tardis.delta_given = 1;
    p->tardis.dx = v.x;
    p->tardis.dy = v.y;
}

void current_time(ip* p) { ip_push(p, static_cast<cell>(history_of(p).now)); }

void earliest_time(ip* p) { ip_push(p, 0); }

void reset_tardis(ip* p) {
    p->tardis.time_given = p->tardis.space_given = p->tardis.delta_given = 0;
}

void back_to_source(ip* p) {
    ip_tardis& t = p->tardis;
    if (!t.jumped) {
        ip_reverse(p);
        return;
    }
    t.time_given = t.space_given = ip_tardis_absolute;
    t.time = t.from_time;
    t.x = t.from_x;
    t.y = t.from_y;
    t.delta_given = 1;
    t.dx = t.from_dx;
    t.dy = t.from_dy;
}

void jump(ip* p) { p->tardis.jump_due = 1; }

constexpr fingerprint_letter TRDS_table[] = {
    {'C', time_goes_on},   {'D', space_absolute}, {'E', space_relative}, {'G', current_time},
    {'I', back_to_source}, {'J', jump},           {'P', earliest_time},  {'R', reset_tardis},
    {'S', stop_time},      {'T', time_absolute},  {'U', time_relative},  {'V', delta_after},
    {0, nullptr},
};

// ---- a history from the start ---------------------------------------------------------------

// Funge-space as the source loads it; false when it does not fit within the memory limit.
bool load_source(bfspace* space, const std::string& source) {
    if (source.empty()) return true;
    std::FILE* in = fmemopen(const_cast<char*>(source.data()), source.size(), "r");
    if (!in) return false;
    cell width, rows;
    const bool loaded = bfspace_fread(space, in, 0, 0, &width, &rows, 0);
    std::fclose(in);
    return loaded;
}

// Owns the IP a history made.
void keep(trds_history& h, ip* p) { h.arrived.emplace_back(p); }

// The run begins again: funge-space as loaded, the first IP, the time 0, the input read from its
// start, the output passed over up to what has been shown, the random numbers as they began.
// False when it does not fit within the memory limit.
bool begin_history(run_record* run, trds_history& h) {
    run->ips.clear();
    run->split_off.clear();
    run->split_ips.clear();
    h.arrived.clear();
    if (h.space) bfspace_free(h.space);
    h.space = bfspace_alloc(&run->memory);
    if (!h.space || !load_source(h.space, h.source)) return false;
    ip* const first = ip_split(h.start.get());
    if (!first) return false;
    first->space = h.space;
    keep(h, first);
    run->ips.push_back(first);
    run->last_ip_id = 0;
    run->quit = false;
    h.now = 0;
    h.met = -1;
    h.stopper = nullptr;
    ++h.histories;
    run->input.pos = run->input.len = 0;
    run->input.pushed = EOF;
    run->input.replayed = 0;
    std::srand(h.seed);
    return true;
}

// The IP has left the list: the run lets it go, unless the list is empty (its end is the run's,
// to be reported).
void release(run_record* run, trds_history& h, const ip* p) {
    if (h.stopper == p) h.stopper = nullptr;
    if (run->ips.empty()) return;
    const auto owns = [p](const owned_ip& o) { return o.get() == p; };
    std::erase_if(run->split_ips, owns);
    std::erase_if(h.arrived, owns);
}

void drop(run_record* run, trds_history& h, std::size_t at) {
    ip* const p = run->ips[at];
    run->ips.erase(run->ips.begin() + static_cast<std::ptrdiff_t>(at));
    release(run, h, p);
}

// The IP the traveller left behind ends, before it runs in the tick where it jumped. Returns it
// when it was the last IP (the run ends with it), else null.
ip* depart(run_record* run, trds_history& h, const traveller& t) {
    const auto& ips = run->ips;
    const auto self = std::find_if(ips.begin(), ips.end(), [&](const ip* p) {
        return p->id == t.id && p->tardis.incarnation == t.incarnation;
    });
    if (self == ips.end()) return nullptr;
    ip* const p = *self;
    drop(run, h, static_cast<std::size_t>(self - ips.begin()));
    if (!ips.empty()) return nullptr;
    p->halted = 1;
    p->exit_code = 0;
    return p;
}

// A copy of the traveller joins the run, to run first in this tick. False when there is no memory
// for it.
bool arrive(run_record* run, trds_history& h, const traveller& t) {
    ip* const copy = ip_split(t.state.get());
    if (!copy) return false;
    copy->space = h.space;
    keep(h, copy);
    run->ips.insert(run->ips.begin(), copy);
    return true;
}

// The departures and arrivals of the time, once for each time. Returns the IP the run ends with
// when it ends here, else null.
ip* meet_the_time(run_record* run, trds_history& h) {
    if (h.met == h.now) return nullptr;
    h.met = h.now;
    for (const traveller& t : h.travellers)
        if (t.departure == h.now)
            if (ip* last = depart(run, h, t)) return last;
    for (const traveller& t : h.travellers) {
        if (t.arrival != h.now || arrive(run, h, t)) continue;
        ip* const p = run->ips.front();
        if (run->memory.reached) ip_stop_at_memory_limit(p);
        return p->halted ? p : nullptr;
    }
    return nullptr;
}

// The next time at which something can happen, when no IP can run now: a frozen IP wakes, or a
// traveller arrives or departs.
long long next_event(const run_record* run, const trds_history& h) {
    long long next = loop_unbounded;
    const auto later = [&](long long time) {
        if (time > h.now) next = std::min(next, time);
    };
    for (const ip* p : run->ips)
        if (p->tardis.frozen) later(p->tardis.wakes_at);
    for (const traveller& t : h.travellers) {
        later(t.arrival);
        later(t.departure);
    }
    return next == loop_unbounded ? h.now + 1 : next;
}

// Whether the IP runs in this tick: not while another has stopped time, nor while it is frozen.
bool may_run(const trds_history& h, ip* p) {
    if (h.stopper && h.stopper != p) return false;
    if (!p->tardis.frozen) return true;
    if (p->tardis.wakes_at > h.now) return false;
    p->tardis.frozen = 0;
    return true;
}

// How many of the first `length` bytes the IP writes now were shown before: what the IP wrote
// in this tick in an earlier history, and what the engines showed before TRDS drove the run.
// Beyond the memory limit the IP halts and nothing more is shown.
std::size_t pass_output(ip* p, std::size_t length) {
    trds_history& h = history_of(p);
    const output_key key{h.now, p->id, p->tardis.incarnation};
    auto entry = h.output.find(key);
    if (entry == h.output.end()) {
        if (!mem_take(&p->run->memory, output_entry_bytes)) {
            ip_stop_at_memory_limit(p);
            return length;
        }
        entry = h.output.emplace(key, output_count{}).first;
    }
    output_count& count = entry->second;
    if (count.history != h.histories) count = {count.shown, 0, h.histories};
    const std::size_t before = std::min(h.shown_before, length);
    h.shown_before -= before;
    const std::size_t again = count.shown > count.written ? count.shown - count.written : 0;
    count.written += length;
    count.shown = std::max(count.shown, count.written);
    return std::max(before, std::min(again, length));
}

// ---- jumps ----------------------------------------------------------------------------------

enum class jump_end { goes_on, runs_again, run_ends };

long long destination_time(const trds_history& h, const ip_tardis& t) {
    if (t.time_given == ip_tardis_absolute) return t.time;
    if (t.time_given == ip_tardis_relative) return h.now + t.time;
    return h.now;
}

// The IP takes its place and delta after the jump, and remembers where it came from.
void move_to_destination(const trds_history& h, ip* p) {
    ip_tardis& t = p->tardis;
    cell to_x = t.x, to_y = t.y;
    if (t.space_given == ip_tardis_relative) {
        to_x = cell_add(p->x, t.x);
        to_y = cell_add(p->y, t.y);
    }
    t.jumped = 1;
    t.from_time = static_cast<cell>(h.now);
    t.from_x = p->x;
    t.from_y = p->y;
    t.from_dx = p->dx;
    t.from_dy = p->dy;
    if (t.delta_given) {
        p->dx = t.dx;
        p->dy = t.dy;
    }
    if (!t.space_given) return;
    // One delta short, so that the coming move lands on the destination.
    p->x = cell_sub(to_x, p->dx);
    p->y = cell_sub(to_y, p->dy);
}

// The traveller is kept, arriving at `arrival`; the travellers that would arrive later are
// forgotten.
jump_end travel_back(run_record* run, trds_history& h, ip* p, long long arrival) {
    owned_ip state{ip_split(p)};
    if (!state) {
        if (run->memory.reached) {
            ip_stop_at_memory_limit(p);
            return jump_end::run_ends;
        }
        ip_reverse(p);
        return jump_end::goes_on;
    }
    if (!mem_take(&run->memory, sizeof(ip))) {
        ip_stop_at_memory_limit(p);
        return jump_end::run_ends;
    }
    state->tardis.incarnation = ++h.journeys;
    std::erase_if(h.travellers, [&](const traveller& t) {
        if (t.arrival <= arrival) return false;
        mem_give_back(&run->memory, sizeof(ip));
        return true;
    });
    h.travellers.push_back({std::move(state), arrival, h.now, p->id, p->tardis.incarnation});
    return jump_end::runs_again;
}

jump_end make_jump(run_record* run, trds_history& h, ip* p) {
    p->tardis.jump_due = 0;
    const long long target = std::max(0LL, destination_time(h, p->tardis));
    move_to_destination(h, p);
    if (target < h.now) return travel_back(run, h, p, target);
    if (target > h.now) {
        p->tardis.frozen = 1;
        p->tardis.wakes_at = target;
        if (h.stopper == p) h.stopper = nullptr;  // else no IP could ever run again
    }
    return jump_end::goes_on;
}

// ---- the run --------------------------------------------------------------------------------

bool ends_the_run(const ip* p) { return p->run->quit || p->stranded || p->run->memory.reached; }

// The IPs a `t` of the IP at `at` split off join the list just before it.
void take_up_split(run_record* run, std::size_t& at) {
    ip* const parent = run->ips[at];
    parent->halted = 0;
    const auto where = run->ips.begin() + static_cast<std::ptrdiff_t>(at);
    run->ips.insert(where, run->split_off.begin(), run->split_off.end());
    at += run->split_off.size() + 1;
    run->split_off.clear();
}

bool tick_limit_reached(const run_record* run) {
    return run->tick_limit > 0 && run->ticks >= run->tick_limit;
}

// Runs the present history tick by tick. Returns the IP the run ended with (or, at the tick
// limit, the IP due to run), or null when a jump into the past has made a history to run.
ip* run_history(run_record* run, trds_history& h, loop_looks looks) {
    std::vector<ip*>& ips = run->ips;
    for (;;) {
        if (ip* last = meet_the_time(run, h)) return last;
        bool ran = false;
        for (std::size_t at = 0; at < ips.size();) {
            ip* const p = ips[at];
            if (!may_run(h, p)) {
                ++at;
                continue;
            }
            if (tick_limit_reached(run)) return p;
            ++run->ticks;
            ran = true;
            loop_run(p, {1, loop_unbounded}, looks);
            if (p->halted == ip_split_off) {
                take_up_split(run, at);
                continue;
            }
            if (p->halted) {
                if (ends_the_run(p)) return p;
                drop(run, h, at);
                if (ips.empty()) return p;
                continue;
            }
            if (p->tardis.jump_due) {
                const jump_end end = make_jump(run, h, p);
                if (end == jump_end::runs_again) return nullptr;
                if (end == jump_end::run_ends) return p;
            }
            ++at;
        }
        if (!h.stopper) h.now = ran ? h.now + 1 : next_event(run, h);
    }
}

}  // namespace

void semantics_TRDS(ip* p, int flag) {
    if (flag && !history_of(p).drives) {
        // The engines stop here, and the run starts again with TRDS driving it.
        history_of(p).takes_over = true;
        p->halted = 1;
        p->run->quit = true;
        return;
    }
    semantics_table(p, flag, TRDS_table);
}

bool TRDS_available(const ip* p) {
    return !debug && p->run->history && p->run->input.kept && !p->run->universes;
}

bool trds_drives(const run_record* run) {
    return run->history && (run->history->drives || run->history->takes_over);
}

// The most input a run that has not loaded TRDS keeps for it; a run that has read more cannot
// read it again, and TRDS does not load there.
constexpr std::size_t input_kept_before_load = std::size_t{16} << 20;

void trds_keep_start(run_record* run, const ip* first, std::string source) {
    if (!mem_take(&run->memory, source.size())) return;
    auto* h = new trds_history;
    h->budget = &run->memory;
    h->source = std::move(source);
    run->history.reset(h);
    h->start.reset(ip_split(first));
    if (!h->start) {
        run->history.reset();
        return;
    }
    h->seed = static_cast<unsigned>(std::rand());
    std::srand(h->seed);
    run->input.kept = &h->input;
    run->input.keep_at_most = input_kept_before_load;
}

bool trds_takes_over(const run_record* run) { return run->history && run->history->takes_over; }

ip* trds_run(run_record* run) {
    trds_history& h = *run->history;
    h.takes_over = false;
    h.drives = true;
    run->ticks = 0;  // the run runs again from its start, those ticks included
    h.shown_before = static_cast<std::size_t>(run->output_shown);
    run->pass_output = pass_output;
    run->input.keep_at_most = SIZE_MAX;
    const loop_looks looks = looks_of_run();
    for (;;) {
        if (!begin_history(run, h)) {
            run->memory.reached = true;
            h.start->halted = 1;
            return h.start.get();
        }
        if (ip* last = run_history(run, h, looks)) return last;
    }
}

}  // namespace ZELK_CELL_NAMESPACE
