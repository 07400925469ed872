// Start-up and the end of a run, for one width of cell: loading the source into a new
// funge-space, running the IP on it, and the report of how the run ended. The command line
// (zelk.cpp) has been read into the process-wide flags; it chooses the width and calls one of
// the two builds below.
#pragma once

// What the command line says besides the flags: the stacks' sizes and the source file.
struct start_request {
    int maxcells;         // cells of each stack: its fixed capacity, or where a growing one starts
    int maxstacks;        // stacks the stack stack holds
    bool cells_fixed;     // -mc given: each stack holds exactly maxcells
    long long max_ticks;  // --max-ticks: the ticks the run may take; 0: no limit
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
