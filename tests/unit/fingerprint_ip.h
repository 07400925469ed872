// An IP in a run of its own, with -X on while it lives, for the tests that load fingerprints.
#pragma once

#include "bf98spc.h"
#include "cell.h"
#include "f98ip.h"
#include "flags.h"
#include "run_record.h"

inline namespace ZELK_CELL_NAMESPACE {

struct fingerprint_ip {
    int was_extended = extended;
    run_record run;
    bfspace* space = nullptr;
    ip* p = nullptr;

    fingerprint_ip() {
        extended = 1;
        space = bfspace_alloc(&run.memory);
        if (space) p = ip_alloc(&run, space, 16, 4);
    }
    fingerprint_ip(const fingerprint_ip&) = delete;
    fingerprint_ip& operator=(const fingerprint_ip&) = delete;
    ~fingerprint_ip() {
        if (p) ip_free(p);
        if (space) bfspace_free(space);
        extended = was_extended;
    }
};

}  // namespace ZELK_CELL_NAMESPACE
