// Start-up and the end of a run, for one width of cell: the run's record made, the source loaded
// into a new funge-space, the IP run on it, and the report of how the run ended. The command
// line (zelk.cpp) has been read into the process-wide flags; it chooses the width and calls one
// of the two builds below.
#pragma once

#include <cstddef>

// What the command line says besides the flags: the stacks' sizes, the run's limits and the
// source file.
struct start_request {
    int maxcells;         // cells of each stack: its fixed capacity, or where a growing one starts
    int maxstacks;        // stacks the stack stack holds
    bool cells_fixed;     // -mc given: each stack holds exactly maxcells
    long long max_ticks;  // --max-ticks: the ticks the run may take; 0: no limit
    std::size_t max_memory;  // --max-memory, in bytes: funge-space and the stacks; SIZE_MAX: none
    const char* source;
};

// Runs the program; returns the process's exit status. A run that --max-ticks or --max-memory
// ends exits with a status of its own, which nothing else in zelk gives.
inline constexpr int tick_limit_status = 124;
inline constexpr int memory_limit_status = 125;

inline namespace cells32 {
int start_program(const start_request& request);
}
inline namespace cells64 {
int start_program(const start_request& request);
}
