// Start-up for one width of cell: the stacks and funge-space made, the source loaded (with the
// warnings about its size), the run, and the report of how motion ended it.
#include "zelk_start.h"

#include <cstdio>

#include "bf98spc.h"
#include "f98ip.h"
#include "f98mem.h"
#include "flags.h"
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

// How motion ended the run, when it did.
void report_stranded(const ip* p) {
    const bfspace* s = p->space;
    const long x = p->x, y = p->y, dx = p->dx, dy = p->dy;
    if (s->max_x < s->min_x)
        std::fputs("zelk error: funge-space is empty, so there is no instruction to run\n", stderr);
    else if (p->stranded == ip_no_instruction)
        std::fprintf(stderr,
                     "zelk error: the IP at (%ld,%ld) with delta (%ld,%ld) meets no instruction on "
                     "its line\n",
                     x, y, dx, dy);
    else
        std::fprintf(stderr,
                     "zelk error: the IP at (%ld,%ld) with delta (%ld,%ld) can never reach "
                     "funge-space\n",
                     x, y, dx, dy);
}

// How a limit ended the run: the message, and the exit status it gives.
int report_tick_limit(const ip* p) {
    std::fprintf(stderr,
                 "zelk error: the run reached the tick limit of %lld (--max-ticks) with the IP at "
                 "(%ld,%ld)\n",
                 tick_limit, static_cast<long>(p->x), static_cast<long>(p->y));
    return tick_limit_status;
}

long long limit_megabytes() { return static_cast<long long>(mem_budget.limit >> 20); }

int report_memory_limit(const ip* p) {
    std::fprintf(stderr,
                 "zelk error: the run reached the memory limit of %lld MB (--max-memory) with the "
                 "IP at (%ld,%ld)\n",
                 limit_megabytes(), static_cast<long>(p->x), static_cast<long>(p->y));
    return memory_limit_status;
}

}  // namespace

int start_program(const start_request& request) {
    tick_limit = request.max_ticks;
    bfspace* space = bfspace_alloc();
    if (!space) {
        std::fputs("zelk error: can't allocate befunge-space\n", stderr);
        return 1;
    }
    ip* p = request.cells_fixed ? ip_alloc(space, request.maxcells, request.maxstacks)
                                : ip_alloc_growing(space, request.maxcells, request.maxstacks,
                                                   ip_default_cells_limit());
    if (!p) {
        bfspace_free(space);
        std::fputs("zelk error: can't allocate ip\n", stderr);
        return 1;
    }
    std::FILE* source = std::fopen(request.source, "r");
    if (!source) {
        ip_free(p);
        bfspace_free(space);
        std::fputs("zelk error: can't open file\n", stderr);
        return 1;
    }
    cell width, rows;
    if (!bfspace_fread(space, source, 0, 0, &width, &rows, 0)) {
        ip_free(p);
        bfspace_free(space);
        std::fclose(source);
        if (mem_budget.reached) {
            std::fprintf(stderr,
                         "zelk error: the source does not fit within the memory limit of %lld MB "
                         "(--max-memory)\n",
                         limit_megabytes());
            return memory_limit_status;
        }
        std::fputs("zelk error: can't load file\n", stderr);
        return 1;
    }
    // A source that opens but cannot be read (a directory, say) ends the load at once.
    const bool unreadable = std::ferror(source);
    std::fclose(source);
    if (unreadable) {
        ip_free(p);
        bfspace_free(space);
        std::fputs("zelk error: can't read file\n", stderr);
        return 1;
    }
    if (torus && !fits_on_torus(space, width)) {
        ip_free(p);
        bfspace_free(space);
        return 1;
    }
    warn_about_size(space, width);
    if (script) skip_script_header(p);

    if (debug && !debug_begin(p)) {
        ip_free(p);
        bfspace_free(space);
        return 1;
    }

    if (debug)
        debug_run(p);
    else
        run_ip(p);

    if (p->stranded) report_stranded(p);
    if (debug) debug_end(p);
#ifdef ZELK_COUNT_TICKS
    std::fprintf(stderr, "zelk ticks: %lld\n", ticks);
#endif
    int status = p->exit_code;
    if (mem_budget.reached)
        status = report_memory_limit(p);
    else if (!p->halted)
        status = report_tick_limit(p);
    ip_free(p);
    bfspace_free(space);
    return status;
}

}  // namespace ZELK_CELL_NAMESPACE
