// The setup shared by the fuzz targets that run programs (see harness.h).
#include "harness.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "bf98spc.h"
#include "f98i.h"
#include "f98i_plain.h"
#include "f98ip.h"
#include "flags.h"
#include "zelk_path_engine.h"
#include "zelk_run.h"
#include "zelk_trace.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

// A run's moves and the cells it stores both grow with its ticks, and a move may have to look
// at every cell on its line (a `;` section across a row, say): the work of a run can grow with
// the square of its ticks, and this many keeps the worst within the time an input may take.
constexpr long long ticks_per_input = 10000;
// `k` runs its instruction within one tick, and a `k` it repeats can repeat in turn, so the
// ticks alone do not bound a run. Each count is capped, and all the repeats of one run share a
// budget; once that is spent, `k` repeats nothing and the run ends after the tick. A repeated
// move may cross bounds as wide as the cell range, so the budget is no larger than the ticks'.
constexpr cell most_repeats = 64;
constexpr long long repeats_per_input = 10000;
// Growing cell stacks, as zelk has by default, but starting small and with a low growth limit:
// runs reach both within their ticks, and no input can take much memory.
constexpr int stack_first_cells = 16;
constexpr std::int64_t stack_cells_limit = 1 << 16;
constexpr int stack_stacks = 256;

char program_name[] = "zelk";
char source_name[] = "fuzz.b98";
char* arguments[] = {program_name, source_name, nullptr};

std::array<instruction_fn, instable_size> pristine_table;
instruction_fn iterate = nullptr;
long long repeats_left = 0;

std::FILE* refuse_open(const char*, const char*) { return nullptr; }

// As `system` answers when no process can be started for the shell.
int refuse_command(const char*) { return -1; }

// Clocks that stand still, so that HRTI gives both runs of an input the same times.
std::int64_t still_steady_clock() { return 1000000; }
std::int64_t still_wall_clock() { return 1767225600LL * 1000000; }

// As `socket` answers when the system has no sockets to give.
int refuse_socket(int, int, int) { return -1; }

// A `k` that no `k` repeats, over a plain instruction, is left as it is up to a count the
// compiled engine runs within a path itself: its repeats are a step of work each, and neither
// capped nor taken from the budget, so that both engines run it alike.
constexpr cell most_plain_repeats = zelk_path_engine::most_compiled_repeats;
int iterate_depth = 0;

// The instruction a `k` at the IP repeats: the one its move finds, on a copy of the IP. Not
// inlined: the copy is large, and nested `k`s would each keep room for one on the call stack.
[[gnu::noinline]] cell repeated_by(const ip* p) {
    ip scout = *p;
    return ip_move(&scout);
}

void iterate_capped(ip* p) {
    const cell wanted = ip_stack_peek(p, 0);
    const bool plain_repeats = iterate_depth == 0 && wanted > 0 && wanted <= most_plain_repeats &&
                               plain::of(repeated_by(p));
    if (!plain_repeats) {
        cell n = std::min(ip_pop(p), most_repeats);
        if (n > repeats_left) {
            n = 0;
            p->halted = 1;
        }
        if (n > 0) repeats_left -= n;
        ip_push(p, n);
    }
    ++iterate_depth;
    iterate(p);
    --iterate_depth;
}

}  // namespace

void harness_setup() {
    global_argc = 2;
    global_argv = arguments;
    fungeprog_arg = 1;
    iterate = instable['k' - 32];
    instable['k' - 32] = iterate_capped;
    pristine_table = instable;
}

run_record harness_fresh_run() {
    run_record run;
    run.platform = {refuse_open,      refuse_command, still_steady_clock,
                    still_wall_clock, refuse_socket,  false};
    run.tick_limit = ticks_per_input;
    return run;
}

void harness_load_source(bfspace* space, const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return;
    std::FILE* source = fmemopen(const_cast<std::uint8_t*>(bytes), size, "r");
    if (!source) std::abort();
    cell width, rows;
    bfspace_fread(space, source, 0, 0, &width, &rows, 0);
    std::fclose(source);
}

ip* harness_growing_ip(run_record* run, bfspace* space) {
    ip* p = space ? ip_alloc_growing(run, space, stack_first_cells, stack_stacks, stack_cells_limit)
                  : nullptr;
    if (!p) std::abort();
    return p;
}

void harness_begin_run() {
    instable = pristine_table;
    trace = 0;
    bpt = 0;
    bx = 0;
    by = 0;
    std::srand(1);
    repeats_left = repeats_per_input;
}

}  // namespace ZELK_CELL_NAMESPACE
