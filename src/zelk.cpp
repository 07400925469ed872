// The driver: the command line and its usage text, start-up (loading the source), and the report
// of how the run ended. The run is in zelk_run.cpp (its engines in zelk_loop.cpp and
// zelk_path*.cpp), the tracer in zelk_trace.cpp.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bf98spc.h"
#include "f98ip.h"
#include "f98mem.h"
#include "flags.h"
#include "zelk_path.h"
#include "zelk_run.h"

namespace {

constexpr int version_major = 1;
constexpr int version_minor = 0;
constexpr int default_maxcells = 2048;
constexpr int default_maxstacks = 256;
// The limits of a run that --max-ticks and --max-memory set: the largest values they take, and
// the exit statuses of a run they end, which nothing else in zelk gives.
constexpr long long most_ticks = 1000000000000000000;  // 10^18
constexpr long long most_megabytes = 1048576;          // 1 TiB
constexpr int tick_limit_status = 124;
constexpr int memory_limit_status = 125;

// ---- command line ------------------------------------------------------------------------

[[noreturn]] void usage() {
    std::printf("zelk - vantrel befunge-98 interpreter v%d.%d\n", version_major, version_minor);
    std::printf("usage: zelk ");
    std::printf("[-F] [-f] [-w] [-t] [-s] [-u] [-93]\n            [-mc n] [-ms n] ");
    std::printf("sourcefile [funge-prog-args]\n");
    std::printf(" -[not]F[ast]: go slower but allow program interrupt on some systems\n");
    std::printf(" -f[ast]: go faster but program cannot be interrupted on some systems\n");
    std::printf(" -w[arn]: issue warnings on unimplemented instructions\n");
    std::printf(" -t[race]: trace source execution during run\n");
    std::printf(" -s[cript]: begin execution on first non-# line of source\n");
    std::printf(" -u[nefunge]: work in one dimension only (Unefunge) mode\n");
    std::printf(" -[befunge]93: work in Befunge-93 compatibility mode\n");
    std::printf(" -m[ax]c[ells]: specify number of elements allocated for each stack, def. %d\n",
                default_maxcells);
    std::printf(" -m[ax]s[tacks]: specify number of stacks allocated on stack stack, def. %d\n",
                default_maxstacks);
    std::fflush(stdout);
    std::exit(1);
}

bool is_one_of(const char* arg, std::initializer_list<const char*> forms) {
    for (const char* form : forms)
        if (std::strcmp(arg, form) == 0) return true;
    return false;
}

struct flag_switch {
    std::initializer_list<const char*> forms;
    int* flag;
    int value;
};

// The stack sizes the switches set. Without -mc the cell stacks start at default_maxcells and
// grow; with it they have the fixed capacity given.
struct stack_sizes {
    int maxcells = default_maxcells;
    int maxstacks = default_maxstacks;
    bool cells_fixed = false;
};

// The count that a -mc or -ms form sets, or null for any other argument.
int* count_switch(const char* arg, stack_sizes& sizes) {
    if (is_one_of(arg, {"-mc", "-maxcells", "--max-cells", "--maxcells"})) {
        sizes.cells_fixed = true;
        return &sizes.maxcells;
    }
    if (is_one_of(arg, {"-ms", "-maxstacks", "--max-stacks", "--maxstacks"}))
        return &sizes.maxstacks;
    return nullptr;
}

// A count as atoi reads it (blanks, a sign, the digits up to the first other character; 0
// without digits), except that a number beyond the range of an int saturates at its bounds.
int count_value(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// The value of --max-ticks or --max-memory: a whole number from 1 to `most`, in decimal digits
// alone. Anything else (no value, a sign, another character, 0, a number beyond `most`) ends
// zelk at start-up.
long long limit_value(const char* name, const char* text, long long most) {
    long long value = 0;
    bool valid = text && *text;
    for (const char* c = text; valid && *c; ++c) {
        valid = *c >= '0' && *c <= '9' && value <= (most - (*c - '0')) / 10;
        if (valid) value = value * 10 + (*c - '0');
    }
    if (valid && value > 0) return value;
    std::fprintf(stderr, "zelk error: %s needs a whole number from 1 to %lld", name, most);
    if (text) std::fprintf(stderr, ", not \"%s\"", text);
    std::fputc('\n', stderr);
    std::exit(1);
}

// The limits a --max-ticks or --max-memory form sets from the argument after it, whose index
// `i` then stands at; false for any other argument.
bool limit_switch(int argc, char** argv, int& i) {
    const char* arg = argv[i];
    const bool ticks_switch = std::strcmp(arg, "--max-ticks") == 0;
    if (!ticks_switch && std::strcmp(arg, "--max-memory") != 0) return false;
    const char* text = ++i < argc ? argv[i] : nullptr;
    if (ticks_switch)
        tick_limit = limit_value(arg, text, most_ticks);
    else
        mem_budget.limit = static_cast<std::size_t>(limit_value(arg, text, most_megabytes)) << 20;
    return true;
}

// Scans the switches up to the source file, whose index goes into `fungeprog_arg`; every
// argument after it belongs to the program.
void scan_switches(int argc, char** argv, stack_sizes& sizes) {
    const flag_switch flags[] = {
        {{"-F", "-not-fast", "--not-fast"}, &fast, 0},
        {{"-f", "-fast", "--fast"}, &fast, 1},
        {{"-w", "-warn", "--warn"}, &warn, 1},
        {{"-t", "-trace", "--trace"}, &trace, 1},
        {{"-T", "--trace-log"}, &trace_log, 1},
        {{"-s", "-script", "--script"}, &script, 1},
        {{"-u", "-unefunge", "--unefunge"}, &une, 1},
        {{"-93", "-befunge93", "--befunge-93", "--befunge93"}, &b93, 1},
        {{"-S", "--sandbox"}, &sandbox, 1},
    };
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool matched = false;
        for (const flag_switch& s : flags) {
            if (is_one_of(arg, s.forms)) {
                *s.flag = s.value;
                matched = true;
            }
        }
        if (matched) continue;
        // Not in the usage text, for developers: checking a run against the general loop, the
        // reference engine, which then runs the whole program; and seeing what the compiled
        // engine compiles.
        if (std::strcmp(arg, "--general-loop") == 0) {
            use_compiled_paths = false;
            continue;
        }
        if (std::strcmp(arg, "--dump-paths") == 0) {
            path_dump = stderr;
            continue;
        }
        if (limit_switch(argc, argv, i)) continue;
        if (int* count = count_switch(arg, sizes)) {
            if (++i >= argc) return;        // no value, so no source file either
            *count = count_value(argv[i]);  // the value is taken whatever it holds
            continue;
        }
        if (arg[0] == '-') continue;  // unknown switches are ignored
        fungeprog_arg = i;
        return;
    }
}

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

int main(int argc, char** argv) {
    global_argc = argc;
    global_argv = argv;
    if (argc < 2) usage();
    stack_sizes sizes;
    fungeprog_arg = -1;
    scan_switches(argc, argv, sizes);
    if (fungeprog_arg == -1) usage();
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    bfspace* space = bfspace_alloc();
    if (!space) {
        std::fputs("zelk error: can't allocate befunge-space\n", stderr);
        return 1;
    }
    ip* p = sizes.cells_fixed ? ip_alloc(space, sizes.maxcells, sizes.maxstacks)
                              : ip_alloc_growing(space, sizes.maxcells, sizes.maxstacks,
                                                 ip_default_cells_limit());
    if (!p) {
        bfspace_free(space);
        std::fputs("zelk error: can't allocate ip\n", stderr);
        return 1;
    }
    std::FILE* source = std::fopen(argv[fungeprog_arg], "r");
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
    warn_about_size(space, width);
    if (script) skip_script_header(p);

    run_ip(p);

    if (p->stranded) report_stranded(p);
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
