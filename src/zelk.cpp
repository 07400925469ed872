// The driver: the command line and its usage text; it chooses the width of cell and hands the
// rest to that build's start-up (zelk_start.cpp), which loads the source and runs it. The run is
// in zelk_run.cpp (its engines in zelk_loop.cpp and zelk_path*.cpp), the tracer in
// zelk_trace.cpp, the debugger in zelk_debug.cpp.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "flags.h"
#include "zelk_start.h"

namespace {

constexpr int default_maxcells = 2048;
constexpr int default_maxstacks = 256;
// The largest values of --max-ticks and --max-memory, and the limits they set (0 ticks: none;
// SIZE_MAX bytes: none).
constexpr long long most_ticks = 1000000000000000000;  // 10^18
constexpr long long most_megabytes = 1048576;          // 1 TiB
long long max_ticks = 0;
std::size_t max_memory = SIZE_MAX;

// ---- command line ------------------------------------------------------------------------

[[noreturn]] void usage() {
    std::printf("zelk - vantrel befunge-98 interpreter v%s\n", ZELK_VERSION);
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

// The value of `name` that `arg` gives, `--name=value` or `--name` with the value in the
// argument after it, where `i` then stands (null when there is none); false when `arg` is
// neither form.
bool switch_value(const char* name, int argc, char** argv, int& i, const char*& text) {
    const char* arg = argv[i];
    const std::size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0) return false;
    if (arg[length] == '=') {
        text = arg + length + 1;
        return true;
    }
    if (arg[length] != '\0') return false;
    text = ++i < argc ? argv[i] : nullptr;
    return true;
}

// The limit a --max-ticks or --max-memory form sets; false for any other argument.
bool limit_switch(int argc, char** argv, int& i) {
    const char* text = nullptr;
    if (switch_value("--max-ticks", argc, argv, i, text)) {
        max_ticks = limit_value("--max-ticks", text, most_ticks);
        return true;
    }
    if (switch_value("--max-memory", argc, argv, i, text)) {
        max_memory = static_cast<std::size_t>(limit_value("--max-memory", text, most_megabytes))
                     << 20;
        return true;
    }
    return false;
}

// What --version prints: the name, the version and what this build holds.
void print_version() {
    std::printf("zelk %s\n", ZELK_VERSION);
    std::printf("cells: 32-bit, and 64-bit under -64\n");
    std::printf("debugger: %s\n", ZELK_DEBUGGER ? "yes" : "no");
}

// What the scan of the switches found besides the flags and values it sets.
struct scan_result {
    const char* first_unknown = nullptr;
    bool version = false;
};

// Scans the switches up to the source file, whose index goes into `fungeprog_arg`; every
// argument after it belongs to the program.
scan_result scan_switches(int argc, char** argv, stack_sizes& sizes) {
    scan_result found;
    const flag_switch flags[] = {
        {{"-F", "-not-fast", "--not-fast"}, &fast, 0},
        {{"-f", "-fast", "--fast"}, &fast, 1},
        {{"-w", "-warn", "--warn"}, &warn, 1},
        {{"-t", "-trace", "--trace"}, &trace, 1},
        {{"-T", "--trace-log"}, &trace_log, 1},
        {{"-d", "--debug"}, &debug, 1},
        {{"-s", "-script", "--script"}, &script, 1},
        {{"-u", "-unefunge", "--unefunge"}, &une, 1},
        {{"-93", "-befunge93", "--befunge-93", "--befunge93"}, &b93, 1},
        {{"-64", "--64-bit"}, &wide, 1},
        {{"--torus", "-torus"}, &torus, 1},
        {{"-S", "--sandbox"}, &sandbox, 1},
        {{"-X", "--extended"}, &extended, 1},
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
        if (std::strcmp(arg, "--general-loop") == 0 || std::strcmp(arg, "--engine=general") == 0) {
            use_compiled_paths = false;
            continue;
        }
        if (std::strcmp(arg, "--engine=paths") == 0 || std::strcmp(arg, "--engine=jit") == 0) {
            use_compiled_paths = true;
            use_native_code = arg[9] == 'j';
            continue;
        }
        if (std::strcmp(arg, "--dump-paths") == 0) {
            path_dump = stderr;
            continue;
        }
        if (std::strcmp(arg, "--version") == 0) {
            found.version = true;
            continue;
        }
        if (limit_switch(argc, argv, i)) continue;
        if (int* count = count_switch(arg, sizes)) {
            if (++i >= argc) return found;  // no value, so no source file either
            *count = count_value(argv[i]);  // the value is taken whatever it holds
            continue;
        }
        if (arg[0] == '-') {  // unknown switches are ignored, except under -S (see main)
            if (!found.first_unknown) found.first_unknown = arg;
            continue;
        }
        fungeprog_arg = i;
        return found;
    }
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    global_argc = argc;
    global_argv = argv;
    if (argc < 2) usage();
    stack_sizes sizes;
    fungeprog_arg = -1;
    const scan_result found = scan_switches(argc, argv, sizes);
    // -S asks for safety, so a switch it cannot know (a limit mistyped) is refused there, -S
    // before it or after.
    if (sandbox && found.first_unknown) {
        std::fprintf(stderr,
                     "zelk error: unknown switch %s (under -S every switch must be known)\n",
                     found.first_unknown);
        return 1;
    }
    if (found.version) {
        print_version();
        return 0;
    }
    if (fungeprog_arg == -1) usage();
    if (torus) b93 = 1;  // the torus is Befunge-93's
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const start_request request{sizes.maxcells, sizes.maxstacks, sizes.cells_fixed,
                                max_ticks,      max_memory,      argv[fungeprog_arg]};
    return wide ? cells64::start_program(request) : cells32::start_program(request);
}
