// Start-up for one width of cell: the stacks and funge-space made, the source loaded (with the
// warnings about its size), the run, and the report of how motion ended it.
#include "zelk_start.h"

#include <cstdio>
#include <memory>
#include <string>

#include "bf98spc.h"
#include "f98ip.h"
#include "f98mem.h"
#include "fingerprints/TRDS.h"
#include "flags.h"
#include "run_record.h"
#include "zelk_debug.h"
#include "zelk_run.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

// The size of the loaded source: its width, and the rows up to the last one holding code, so
// that a file's final line break does not count as a row.
void warn_about_size(const bfspace* space, cell width) {
    const cell height = space->max_y >= space->min_y ? space->max_y + 1 : 0;
    if (b93 && warn && (width > 80 || height > 25))
        std::fprintf(stderr, "zelk warning: source too large for Befunge-93-Space (%ld x %ld)\n",
                     static_cast<long>(width), static_cast<long>(height));
    if (une && warn && height > 1)
        std::fprintf(stderr, "zelk warning: source too large for Unefunge-98-Space (%ld x %ld)\n",
                     static_cast<long>(width), static_cast<long>(height));
}

// Under --torus: a source larger than the torus is refused, and funge-space is the whole torus,
// every cell of it within the bounds from the start.
bool fits_on_torus(bfspace* space, cell width) {
    const cell height = space->max_y >= space->min_y ? space->max_y + 1 : 0;
    if (width > torus_columns || height > torus_rows) {
        std::fprintf(stderr,
                     "zelk error: source too large for the Befunge-93 torus of 80 x 25 (%ld x "
                     "%ld)\n",
                     static_cast<long>(width), static_cast<long>(height));
        return false;
    }
    bfspace_include(space, 0, 0);
    bfspace_include(space, torus_columns - 1, torus_rows - 1);
    return true;
}

void skip_script_header(ip* p) {
    while (bfspace_fetch(p->space, 0, p->y) == '#') p->y = cell_add(p->y, 1);
}

// The message of one of zelk's errors, formatted as printf does, with its line break.
template <typename... Values>
std::string error_message(const char* format, Values... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// How motion ended the run.
std::string stranded_message(const ip* p) {
    const bfspace* s = p->space;
    const long x = p->x, y = p->y, dx = p->dx, dy = p->dy;
    if (s->max_x < s->min_x)
        return "zelk error: funge-space is empty, so there is no instruction to run\n";
    if (p->stranded == ip_no_instruction)
        return error_message(
            "zelk error: the IP at (%ld,%ld) with delta (%ld,%ld) meets no instruction on its "
            "line\n",
            x, y, dx, dy);
    return error_message(
        "zelk error: the IP at (%ld,%ld) with delta (%ld,%ld) can never reach funge-space\n", x, y,
        dx, dy);
}

long long limit_megabytes(const run_record& run) {
    return static_cast<long long>(run.memory.limit >> 20);
}

// How the run ended: the exit status, and the error that says why when zelk ended it (a limit,
// or motion that found no instruction).
debug_ending how_the_run_ended(const ip* p) {
    const long x = p->x, y = p->y;
    if (p->run->memory.reached)
        return {memory_limit_status,
                error_message("zelk error: the run reached the memory limit of %lld MB "
                              "(--max-memory) with the IP at (%ld,%ld)\n",
                              limit_megabytes(*p->run), x, y)};
    if (!p->halted)
        return {tick_limit_status,
                error_message("zelk error: the run reached the tick limit of %lld (--max-ticks) "
                              "with the IP at (%ld,%ld)\n",
                              p->run->tick_limit, x, y)};
    const int status = static_cast<int>(p->exit_code);
    return {status, p->stranded ? stranded_message(p) : std::string()};
}

// The owners of funge-space and the IP: every way out of start_program releases them, the IP
// first (it is declared after funge-space).
struct space_release {
    void operator()(bfspace* space) const { bfspace_free(space); }
};
using owned_space = std::unique_ptr<bfspace, space_release>;

// The source file, read whole into `bytes` and opened again from there, so that it is read only
// once (a pipe or a FIFO cannot be read twice); null when it cannot be opened. `unreadable` is
// set when reading it failed (a directory, say).
std::FILE* open_kept(const char* name, std::string& bytes, bool& unreadable) {
    std::FILE* file = std::fopen(name, "r");
    if (!file) return nullptr;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.append(chunk, got);
    unreadable = std::ferror(file);
    std::fclose(file);
    // An empty source loads as an empty file does; fmemopen refuses a size of 0.
    return bytes.empty() ? std::fopen("/dev/null", "r") : fmemopen(bytes.data(), bytes.size(), "r");
}

// Loads the source file into funge-space and sets its width, keeping its bytes in `kept` when
// that is given. Returns 0 when it is loaded, else the exit status, with the message: the memory
// limit's for a source beyond it, else 1.
int load_source(const run_record& run, bfspace* space, const char* name, cell& width,
                std::string* kept) {
    bool unreadable = false;
    std::FILE* source = kept ? open_kept(name, *kept, unreadable) : std::fopen(name, "r");
    if (!source) {
        std::fputs("zelk error: can't open file\n", stderr);
        return 1;
    }
    cell rows;
    const bool loaded = bfspace_fread(space, source, 0, 0, &width, &rows, 0);
    // A source that opens but cannot be read (a directory, say) ends the load at once.
    unreadable = unreadable || std::ferror(source);
    std::fclose(source);
    if (!loaded && run.memory.reached) {
        std::fprintf(stderr,
                     "zelk error: the source does not fit within the memory limit of %lld MB "
                     "(--max-memory)\n",
                     limit_megabytes(run));
        return memory_limit_status;
    }
    if (!loaded) {
        std::fputs("zelk error: can't load file\n", stderr);
        return 1;
    }
    if (unreadable) {
        std::fputs("zelk error: can't read file\n", stderr);
        return 1;
    }
    return 0;
}

// Runs the IP, under the debugger with -d, and reports how the run ended; returns the exit
// status.
int run_and_report(ip* first) {
    if (debug && !debug_begin(first)) return 1;
    ip* const p = debug ? debug_run(first, how_the_run_ended) : run_ip(first);
    if (debug) debug_end(p);
    run_give_terminal_back(*p->run);
    const debug_ending ending = how_the_run_ended(p);
#ifdef ZELK_COUNT_TICKS
    std::fprintf(stderr, "zelk ticks: %lld\n", p->run->ticks);
#endif
    std::fputs(ending.error.c_str(), stderr);
    return ending.status;
}

}  // namespace

int start_program(const start_request& request) {
    run_record run;
    run.tick_limit = request.max_ticks;
    run.memory.limit = request.max_memory;
    const owned_space space{bfspace_alloc(&run.memory)};
    if (!space) {
        std::fputs("zelk error: can't allocate befunge-space\n", stderr);
        return 1;
    }
    const owned_ip p{request.cells_fixed
                         ? ip_alloc(&run, space.get(), request.maxcells, request.maxstacks)
                         : ip_alloc_growing(&run, space.get(), request.maxcells, request.maxstacks,
                                            ip_default_cells_limit())};
    if (!p) {
        std::fputs("zelk error: can't allocate ip\n", stderr);
        return 1;
    }
    cell width;
    // Under -X, TRDS may run the run again from its start: the source's bytes are kept for it.
    const bool keep_source = extended && !b93;
    std::string source;
    if (const int status =
            load_source(run, space.get(), request.source, width, keep_source ? &source : nullptr))
        return status;
    if (torus && !fits_on_torus(space.get(), width)) return 1;
    warn_about_size(space.get(), width);
    if (script) skip_script_header(p.get());
    if (keep_source) trds_keep_start(&run, p.get(), std::move(source));
    return run_and_report(p.get());
}

}  // namespace ZELK_CELL_NAMESPACE
