// The memory budget of --max-memory: the storage of funge-space and of the stacks, counted where
// it is allocated (blocks, their chunks and index, stack storage) and never per cell, against a
// limit for all of it together. Without a limit every request fits. A run has one budget (its
// record, run_record.h); funge-space and the stacks are given it when they are made.
#pragma once

#include <cstddef>
#include <cstdint>

struct memory_budget {
    std::size_t limit = SIZE_MAX;  // bytes; SIZE_MAX: no limit
    std::size_t used = 0;          // bytes counted now
    // A store or a push needed storage beyond the limit: the IP halts there and the run ends.
    bool reached = false;
};

// The bytes that may still be counted.
inline std::size_t mem_room(const memory_budget* budget) { return budget->limit - budget->used; }

// Counts `bytes` more storage when they fit within the limit; when they do not, counts nothing
// and returns false.
inline bool mem_take(memory_budget* budget, std::size_t bytes) {
    if (bytes > mem_room(budget)) return false;
    budget->used += bytes;
    return true;
}

inline void mem_give_back(memory_budget* budget, std::size_t bytes) { budget->used -= bytes; }
