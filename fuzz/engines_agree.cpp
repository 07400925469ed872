// Fuzz target: the general run loop is the judge of the compiled engine. Each input runs once on
// the general loop, once on compiled paths and, in a build that makes it, once more with hot
// paths run as machine code, with the same tick budget, and each compiled run must agree with
// the general loop's on everything a program can tell apart: standard output and standard error,
// how the run ended, the IP (position, delta, modes, storage offset), every stack, the tick count,
// and funge-space (every block's cells and the bounds), MVRS's other universes too. A disagreement
// aborts with both accounts on standard error.
//
// Input: a mode byte, then the source. Mode bit 0: -93. Bit 1: small fixed stacks, `maxcells`
// from bits 2-4 (0 to 7) and `maxstacks` from bits 5-6 (1 to 4), so that full and empty stacks
// are met often; without it the cell stacks grow as in run_source (harness_growing_ip). Bit 7:
// -w outside -93 (under -93 it would leave both runs on the general loop), and --torus under it,
// for a source that fits on the torus (one that does not runs on neither engine). Bit 2 without
// bits 0 and 1: -X, so that `t` splits the IP and the IPs run together.
//
// The compiled engine must also stay cheap against the general loop: the work it spends
// compiling and watching paths (path_work: cells walked, operations compiled, entries of what
// paths rely on) may be at most a generous multiple of the ticks the input runs, plus a fixed
// allowance. More aborts too: a shape of program on which the compiled engine falls far behind.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bf98spc.h"
#include "f98ip.h"
#include "fingerprints/MVRS.h"
#include "flags.h"
#include "harness.h"
#include "run_record.h"
#include "zelk_path.h"
#include "zelk_path_engine.h"
#include "zelk_run.h"

namespace {

int captured_out = -1, captured_err = -1, report_fd = -1;

// The compiled engine's work allowed for an input: four times the engine's free allowance (which
// its last path may overrun), and 16 steps a tick (its budget pays one step for many ticks).
constexpr long long work_allowed_free = 4 * zelk_path_engine::free_work;
constexpr long long work_allowed_per_tick = 16;

int memory_file(const char* name) {
    const int fd = memfd_create(name, 0);
    if (fd < 0) std::abort();
    return fd;
}

void start_capture(int fd, int onto) {
    if (ftruncate(fd, 0) != 0 || dup2(fd, onto) < 0) std::abort();
    lseek(fd, 0, SEEK_SET);
}

std::string captured(int fd) {
    const off_t size = lseek(fd, 0, SEEK_END);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (size > 0 && pread(fd, text.data(), text.size(), 0) != size) std::abort();
    return text;
}

// Everything a run leaves that the two engines must agree on.
struct account {
    std::string out, err;
    long long ticks_run;
    std::vector<long long> ip_fields;
    std::vector<std::vector<cell>> stacks;
    std::vector<cell> bounds;
    // By universe (0: the program's, then those MVRS made) and block keys.
    std::map<std::tuple<std::size_t, cell, cell>, std::vector<cell>> blocks;
    bool watches_left;
    long long work;  // the compiled engine's, in path_work's steps; 0 on the general loop

    bool operator==(const account& other) const {
        return out == other.out && err == other.err && ticks_run == other.ticks_run &&
               ip_fields == other.ip_fields && stacks == other.stacks && bounds == other.bounds &&
               blocks == other.blocks && watches_left == other.watches_left;
    }
};

// As zelk starts a run under --torus: a source that fits on the torus, which then is all of
// funge-space, every cell of it within the bounds.
bool on_the_torus(bfspace* space) {
    if (space->max_x >= torus_columns || space->max_y >= torus_rows) return false;
    bfspace_include(space, 0, 0);
    bfspace_include(space, torus_columns - 1, torus_rows - 1);
    return true;
}

enum class engine_choice { general, paths, native };

account run_once(const std::uint8_t* data, std::size_t size, engine_choice engine) {
    const std::uint8_t mode = size > 0 ? data[0] : 0;
    if (size > 0) {
        ++data;
        --size;
    }
    b93 = mode & 1;
    warn = !b93 && (mode & 0x80);
    torus = b93 && (mode & 0x80);
    const bool small = mode & 2;
    extended = !b93 && !small && (mode & 4);
    sandbox = extended;  // no fingerprint may reach files, the network or the terminal here
    run_record run = harness_fresh_run();
    bfspace* space = bfspace_alloc(&run.memory);
    ip* p = !small  ? harness_growing_ip(&run, space)
            : space ? ip_alloc(&run, space, (mode >> 2) & 7, 1 + ((mode >> 5) & 3))
                    : nullptr;
    if (!p) std::abort();
    harness_load_source(space, data, size);
    const bool runs = !torus || on_the_torus(space);
    harness_begin_run();
    use_compiled_paths = engine != engine_choice::general;
    use_native_code = engine == engine_choice::native;
    std::fflush(stdout);
    std::fflush(stderr);
    start_capture(captured_out, STDOUT_FILENO);
    start_capture(captured_err, STDERR_FILENO);
    const long long work_before = path_work();
    ip* const last = runs ? run_ip(p) : p;
    std::fflush(stdout);
    std::fflush(stderr);

    account a;
    a.work = path_work() - work_before;
    a.out = captured(captured_out);
    a.err = captured(captured_err);
    a.ticks_run = run.ticks;
    // The IP the run ended with, and how many IPs there were and are.
    a.ip_fields = {last->x,         last->y,          last->dx,
                   last->dy,        last->offx,       last->offy,
                   last->exit_code, last->stringmode, last->space_seen,
                   last->halted,    last->stranded,   ip_stacks_measure(last),
                   last->id,        run.last_ip_id,   static_cast<long long>(run.ips.size())};
    for (int depth = 0; depth < ip_stacks_measure(last); ++depth) {
        std::vector<cell> cells;
        const int n = ip_stack_measure_offset(last, depth);
        for (int i = 0; i < n; ++i) cells.push_back(ip_stack_peek_peek(last, depth, i));
        a.stacks.push_back(cells);
    }
    a.watches_left = space->watcher != nullptr;
    std::vector<const bfspace*> universes = mvrs_made_universes(run);
    universes.insert(universes.begin(), space);
    for (std::size_t u = 0; u < universes.size(); ++u) {
        const bfspace* each = universes[u];
        a.bounds.insert(a.bounds.end(), {each->min_x, each->min_y, each->max_x, each->max_y});
        // The cells alone: the two engines may leave a block in different forms.
        bfspace_each_block(each, [&](const keytree& block) {
            std::vector<cell>& cells = a.blocks[{u, block.key_x, block.key_y}];
            for (int i = 0; i < 256; ++i) cells.push_back(bfspace_block_cell(&block, i));
            if (bfspace_is_dense(&block))
                a.watches_left |= static_cast<const dense_keytree&>(block).watch != nullptr;
        });
    }
    ip_free(p);
    bfspace_free(space);
    return a;
}

void report(const char* what, const account& general, const account& compiled, const char* engine) {
    std::string text = std::string("engines disagree on ") + what + "\n";
    auto fields = [](const account& a) {
        std::string s = "  ip:";
        for (long long v : a.ip_fields) s += " " + std::to_string(v);
        s += "\n  ticks: " + std::to_string(a.ticks_run) + "\n  stacks:";
        for (const auto& st : a.stacks) {
            s += " [";
            for (cell c : st) s += " " + std::to_string(c);
            s += " ]";
        }
        s += "\n  bounds:";
        for (cell c : a.bounds) s += " " + std::to_string(c);
        s += "\n  blocks: " + std::to_string(a.blocks.size());
        s += "\n  out: " + a.out.substr(0, 200) + "\n  err: " + a.err.substr(0, 200) + "\n";
        return s;
    };
    text += "general:\n" + fields(general) + engine + ":\n" + fields(compiled);
    if (write(report_fd, text.data(), text.size()) < 0) std::abort();
}

}  // namespace

namespace {

// Aborts when the run `compiled` on the engine `engine` did too much work or disagrees with the
// general loop's.
void judge(const account& general, const account& compiled, const char* engine) {
    if (compiled.work > work_allowed_free + work_allowed_per_tick * general.ticks_run) {
        const std::string text = "compiled engine's work " + std::to_string(compiled.work) +
                                 " for " + std::to_string(general.ticks_run) + " ticks\n";
        if (write(report_fd, text.data(), text.size()) < 0) std::abort();
        std::abort();
    }
    if (general == compiled) return;
    const char* what = general.out != compiled.out               ? "standard output"
                       : general.err != compiled.err             ? "standard error"
                       : general.ip_fields != compiled.ip_fields ? "the IP"
                       : general.stacks != compiled.stacks       ? "the stacks"
                       : general.ticks_run != compiled.ticks_run ? "the ticks"
                       : general.bounds != compiled.bounds       ? "the bounds"
                       : general.blocks != compiled.blocks       ? "funge-space"
                                                                 : "the watches left behind";
    report(what, general, compiled, engine);
    std::abort();
}

}  // namespace

// `y` reports the time of day: both runs of an input must see the same one, so the clock stands
// still here (this definition takes the place of the C library's).
extern "C" std::time_t time(std::time_t* now) {
    const std::time_t fixed = 1767225600;  // 2026-01-01 00:00:00 UTC
    if (now) *now = fixed;
    return fixed;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::fflush(stdout);
    report_fd = dup(STDERR_FILENO);
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in < 0 || report_fd < 0) std::abort();
    dup2(null_in, STDIN_FILENO);
    close(null_in);
    captured_out = memory_file("stdout");
    captured_err = memory_file("stderr");
    harness_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int saved_err = dup(STDERR_FILENO);
    const account general = run_once(data, size, engine_choice::general);
    const account compiled = run_once(data, size, engine_choice::paths);
    const bool native = zelk_path_engine::native_available();
    const account machine = native ? run_once(data, size, engine_choice::native) : compiled;
    dup2(saved_err, STDERR_FILENO);
    close(saved_err);
    b93 = 0;
    warn = 0;
    torus = 0;
    extended = 0;
    sandbox = 0;
    use_compiled_paths = true;
    use_native_code = ZELK_NATIVE_DEFAULT;
    judge(general, compiled, "compiled");
    judge(general, machine, "machine code");
    return 0;
}
