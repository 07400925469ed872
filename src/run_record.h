// The record of one run: the state that a run of a program has besides funge-space and the IP,
// made by start-up (zelk_start.cpp) and handed down. Every IP reaches it as `p->run`, and
// funge-space and the stacks reach its memory budget through the pointer they are given when
// they are made, so that none of this state is kept in a global: a second run, or a fuzz
// target's next input, is one new record.
//
// Most of it is the run's, one for all the IPs that share funge-space: the ticks and their limit,
// the memory budget, how `i`, `o` and `=` reach the system, the input, whether standard output
// broke, the debugger's look at every tick, and the fingerprints' shared tables. The rest is
// the IP's own, and with several IPs each IP holds its own copy: the depth of nested `k`.
//
// The settings of the command line (flags.h) are the process's and stay there.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "cell.h"
#include "f98i_input.h"
#include "f98mem.h"

inline namespace ZELK_CELL_NAMESPACE {

struct ip;

inline std::FILE* run_open_file(const char* name, const char* mode) {
    return std::fopen(name, mode);
}

inline int run_shell_command(const char* command) { return std::system(command); }

// How `i`, `o` and `=` reach the system: opening a named file, and running a command through the
// shell. By default fopen and system; a harness that must not touch files or run commands (the
// fuzz targets) puts functions here that refuse.
struct platform_hooks {
    std::FILE* (*open_file)(const char* name, const char* mode) = run_open_file;
    int (*run_command)(const char* command) = run_shell_command;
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
    // The debugger's look at every tick of an attended run, set by the debugger of -d
    // (zelk_debug.cpp) while it runs: called after the trace log's line, with the IP on the cell
    // of the instruction about to run and `instr` fetched. It may halt the IP.
    void (*debug_tick)(ip* p) = nullptr;
    // REFC's references, shared by every IP: the vector (x, y) that reference n stands for is
    // entry n - 1. Each entry is counted in the memory budget.
    std::deque<std::array<cell, 2>> references;

    // The IP's own.
    int k_depth = 0;  // the `k`s now running, each repeating the next
};

}  // namespace ZELK_CELL_NAMESPACE
