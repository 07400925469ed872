// The memory budget of --max-memory: the storage of funge-space and of the stacks, counted where
// it is allocated (blocks, their chunks and index, stack storage) and never per cell, against a
// limit for all of it together. Without a limit every request fits.
#pragma once

#include <cstddef>
#include <cstdint>

struct memory_budget {
    std::size_t limit = SIZE_MAX;  // bytes; SIZE_MAX: no limit
    std::size_t used = 0;          // bytes counted now
    // A store or a push needed storage beyond the limit: the IP halts there and the run ends.
    bool reached = false;
};

inline memory_budget mem_budget;

// The bytes that may still be counted.
inline std::size_t mem_room() { return mem_budget.limit - mem_budget.used; }

// Counts `bytes` more storage when they fit within the limit; when they do not, counts nothing
// and returns false.
inline bool mem_take(std::size_t bytes) {
    if (bytes > mem_room()) return false;
    mem_budget.used += bytes;
    return true;
}

inline void mem_give_back(std::size_t bytes) { mem_budget.used -= bytes; }
