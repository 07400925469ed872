// The record of one run: the state that a run of a program has besides funge-space and the IP,
// made by start-up (zelk_start.cpp) and handed down. Every IP reaches it as `p->run`, and
// funge-space and the stacks reach its memory budget through the pointer they are given when
// they are made, so that none of this state is kept in a global: a second run, or a fuzz
// target's next input, is one new record.
//
// Most of it is the run's, one for all the IPs that share funge-space: the ticks and their limit,
// the memory budget, how `i`, `o` and `=` reach the system, the input, whether standard output
// broke, the debugger's look at every tick, what -w has named once per run or once per cell,
// the fingerprints' shared tables (REFC's references, FILE's open files, REXP's pattern, the
// sockets, TURT's turtle, MVRS's universes), and the list of IPs. The rest is the IP's own, and
// with several IPs each IP holds its own copy: the depth of nested `k`.
//
// The settings of the command line (flags.h) are the process's and stay there.
#pragma once

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "cell.h"
#include "f98i_input.h"
#include "f98mem.h"
#include "socket_table.h"

inline namespace ZELK_CELL_NAMESPACE {

struct ip;
struct bfspace;
struct together_states;
void ip_free(ip* p);
struct ip_release {
    void operator()(ip* p) const { ip_free(p); }
};
using owned_ip = std::unique_ptr<ip, ip_release>;

// TURT's turtle and its drawing (fingerprints/TURT.cpp).
struct turtle_drawing;
void turtle_free(turtle_drawing* t);
struct turtle_release {
    void operator()(turtle_drawing* t) const { turtle_free(t); }
};

inline std::FILE* run_open_file(const char* name, const char* mode) {
    return std::fopen(name, mode);
}

inline int run_shell_command(const char* command) { return std::system(command); }

// Microseconds on the steady clock, and on the clock of the time of day.
inline std::int64_t run_steady_microseconds() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(since).count();
}
inline std::int64_t run_wall_microseconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(since).count();
}

inline int run_open_socket(int domain, int type, int protocol) {
    return ::socket(domain, type, protocol);
}

// How `i`, `o`, `=` and SOCK reach the system: opening a named file, running a command through
// the shell, and making a socket; and the clocks HRTI reads. By default fopen, system, socket and
// the system's clocks; a harness that must not touch files, run commands or reach the network,
// and whose runs must repeat exactly (the fuzz targets), puts functions here that refuse (a
// socket that is refused is -1), and clocks that stand still.
struct platform_hooks {
    std::FILE* (*open_file)(const char* name, const char* mode) = run_open_file;
    int (*run_command)(const char* command) = run_shell_command;
    std::int64_t (*steady_microseconds)() = run_steady_microseconds;
    std::int64_t (*wall_microseconds)() = run_wall_microseconds;
    int (*open_socket)(int domain, int type, int protocol) = run_open_socket;
    // Whether the fingerprints that reach outside zelk (library rows with reaches_outside) may
    // load; a harness that refuses files and commands refuses them too, as -S does.
    bool outside_fingerprints = true;
};

// State that fingerprints keep for the whole run, shared by all its IPs, each part made when
// first needed and freed with the run: FILE's open files (fingerprints/FILE.cpp) and REXP's
// compiled pattern (fingerprints/REXP.cpp).
struct file_table;
void file_table_free(file_table* files);
struct rexp_pattern;
void rexp_pattern_free(rexp_pattern* pattern);
struct multiverse;
void multiverse_free(multiverse* universes);
struct trds_history;
void trds_history_free(trds_history* history);
template <typename T, void (*release)(T*)>
struct freed_by {
    void operator()(T* t) const { release(t); }
};

struct run_record {
    // The run's.
    // The ticks run so far, and a limit after which the run stops as if the IP had halted (0: no
    // limit): --max-ticks, or the fuzz targets' bound. The ticks are counted under a limit, and
    // always in a build with ZELK_COUNT_TICKS (benchmarks, fuzzing).
    long long ticks = 0;
    long long tick_limit = 0;
    memory_budget memory;  // --max-memory: funge-space and the stacks
    platform_hooks platform;
    fi_input input;  // standard input, read by `&`, `~` and the tracer
    // Set once standard output has turned out to be a broken pipe: its reader never comes back.
    bool output_broken = false;
    // The bytes `.`, `,` and the fingerprints have shown on standard output. Once TRDS drives the
    // run, which runs parts of it again, `pass_output` says how many of the first `length` bytes
    // that the IP writes now were shown before, and are not shown again.
    long long output_shown = 0;
    std::size_t (*pass_output)(ip* p, std::size_t length) = nullptr;
    // The debugger's look at every tick of an attended run, set by the debugger of -d
    // (zelk_debug.cpp) while it runs: called after the trace log's line, with the IP on the cell
    // of the instruction about to run and `instr` fetched. It may halt the IP.
    void (*debug_tick)(ip* p) = nullptr;
    // -w: whether the run's first arithmetic result that wraps around has been named (with
    // 32-bit cells), and the cells (x, y) whose `i`, `o` or `=` has been named as refused under -S.
    bool overflow_named = false;
    std::set<std::pair<cell, cell>> refusals_named;

    // Concurrency (-X). While the run has one IP, `ips` is empty and that IP runs alone; once a
    // `t` has split it, `ips` holds every IP in the order they run in each tick. The IPs a `t`
    // made wait in `split_off`, oldest first, until the tick is over, and the run owns them in
    // `split_ips` (the first IP is its starter's).
    std::vector<ip*> ips;
    std::vector<ip*> split_off;
    std::vector<owned_ip> split_ips;
    cell last_ip_id = 0;  // the highest id given to an IP; ids are never given again
    // The compiled engine's budget over the whole run (zelk_path_engine.h): the work it has done
    // and the ticks that paid for it. An engine is made each time the run has one IP again after
    // a split, and goes on with this account, so that its free allowance is the run's once.
    long long path_work = 0, path_earned = 0;
    together_states* together = nullptr;  // the general loop's, while the IPs run together
    bool quit = false;                    // `q` ended the whole run, however many IPs it had

    // Fingerprints: FILE's handles and REXP's pattern, which every IP of the run shares. The
    // open files are closed at the end of the run.
    std::unique_ptr<file_table, freed_by<file_table, file_table_free>> files;
    std::unique_ptr<rexp_pattern, freed_by<rexp_pattern, rexp_pattern_free>> pattern;

    // REFC's references, shared by every IP: the vector (x, y) that reference n stands for is
    // entry n - 1. Each entry is counted in the memory budget.
    std::deque<std::array<cell, 2>> references;

    // Fingerprints. TURT's one turtle, shared by all IPs, made when TURT is first loaded. A
    // fingerprint that has taken the terminal over (NCRS's curses screen) leaves here what gives
    // it back; start-up calls it at the end of the run, before its last message.
    std::unique_ptr<turtle_drawing, turtle_release> turtle;
    void (*give_terminal_back)() = nullptr;

    // SOCK's and SCKE's sockets, shared by every IP, closed when the run ends.
    socket_table sockets;

    // MVRS's universes (fingerprints/MVRS.cpp), made when an IP first uses MVRS and freed with the
    // run, and the one the program was loaded into (not owned), from then on: the funge-space the
    // engines' caches and compiled paths are of, while IPs abroad run in the others.
    std::unique_ptr<multiverse, freed_by<multiverse, multiverse_free>> universes;
    bfspace* home_space = nullptr;

    // TRDS: how the run began, kept by start-up under -X so that a journey into the past can run
    // the run again from its start, and the run's history once TRDS drives it
    // (fingerprints/TRDS.cpp). Null when the run keeps no start: TRDS does not load there.
    std::unique_ptr<trds_history, freed_by<trds_history, trds_history_free>> history;

    // The IP's own.
    int k_depth = 0;  // the `k`s now running, each repeating the next
};

// The funge-space the program was loaded into: the home universe once MVRS has been used, before
// that the one space every IP of the run shares, `ips_space`.
inline bfspace* run_home_space(const run_record& run, bfspace* ips_space) {
    return run.home_space ? run.home_space : ips_space;
}

// Gives the terminal back from the fingerprint that holds it, if one does.
inline void run_give_terminal_back(run_record& run) {
    if (!run.give_terminal_back) return;
    run.give_terminal_back();
    run.give_terminal_back = nullptr;
}

}  // namespace ZELK_CELL_NAMESPACE
