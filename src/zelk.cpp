// The driver: the command line, loading the source, the run loop, and the interactive tracer.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <tuple>
#include <utility>

#include "bf98spc.h"
#include "f98i.h"
#include "f98ip.h"
#include "zelk.h"

// ---- the command-line program -----------------------------------------------------------
// Left out of the fuzz targets (built with ZELK_NO_MAIN), which drive run_ip themselves.
#ifndef ZELK_NO_MAIN
namespace {

constexpr int version_major = 1;
constexpr int version_minor = 0;
constexpr int default_maxcells = 2048;
constexpr int default_maxstacks = 256;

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

// The count that a -mc or -ms form sets, or null for any other argument.
int* count_switch(const char* arg, int& maxcells, int& maxstacks) {
    if (is_one_of(arg, {"-mc", "-maxcells", "--max-cells", "--maxcells"})) return &maxcells;
    if (is_one_of(arg, {"-ms", "-maxstacks", "--max-stacks", "--maxstacks"})) return &maxstacks;
    return nullptr;
}

// A count as atoi reads it (blanks, a sign, the digits up to the first other character; 0
// without digits), except that a number beyond the range of an int saturates at its bounds.
int count_value(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// Scans the switches up to the source file, whose index goes into `fungeprog_arg`; every
// argument after it belongs to the program.
void scan_switches(int argc, char** argv, int& maxcells, int& maxstacks) {
    const flag_switch flags[] = {
        {{"-F", "-not-fast", "--not-fast"}, &fast, 0},
        {{"-f", "-fast", "--fast"}, &fast, 1},
        {{"-w", "-warn", "--warn"}, &warn, 1},
        {{"-t", "-trace", "--trace"}, &trace, 1},
        {{"-s", "-script", "--script"}, &script, 1},
        {{"-u", "-unefunge", "--unefunge"}, &une, 1},
        {{"-93", "-befunge93", "--befunge-93", "--befunge93"}, &b93, 1},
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
        if (int* count = count_switch(arg, maxcells, maxstacks)) {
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

void report_stranded(const ip* p) {
    const bfspace* s = p->space;
    if (s->max_x < s->min_x)
        std::fputs("zelk error: funge-space is empty, so there is no instruction to run\n", stderr);
    else
        std::fprintf(stderr,
                     "zelk error: the IP at (%ld,%ld) with delta (%ld,%ld) can never reach "
                     "funge-space\n",
                     static_cast<long>(p->x), static_cast<long>(p->y), static_cast<long>(p->dx),
                     static_cast<long>(p->dy));
}

}  // namespace

int main(int argc, char** argv) {
    global_argc = argc;
    global_argv = argv;
    if (argc < 2) usage();
    int maxcells = default_maxcells, maxstacks = default_maxstacks;
    fungeprog_arg = -1;
    scan_switches(argc, argv, maxcells, maxstacks);
    if (fungeprog_arg == -1) usage();
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    bfspace* space = bfspace_alloc();
    if (!space) {
        std::fputs("zelk error: can't allocate befunge-space\n", stderr);
        return 1;
    }
    ip* p = ip_alloc(space, maxcells, maxstacks);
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
    const int status = p->exit_code;
    ip_free(p);
    bfspace_free(space);
    return status;
}
#endif  // ZELK_NO_MAIN

namespace {

// ---- run loop ----------------------------------------------------------------------------

// The rare work of a tick, between the move and the execution: the breakpoint, the Befunge-93
// bound warning and the tracer. False when the run must end now.
bool attend_tick(ip* p, bool watch_b93_bounds) {
    if (bpt && p->x == bx && p->y == by) trace = 1;
    if (watch_b93_bounds && (p->x < 0 || p->y < 0 || p->x > 79 || p->y > 24))
        std::fprintf(stderr, "zelk warning: beyond Befunge-93-Space at (%ld,%ld)\n",
                     static_cast<long>(p->x), static_cast<long>(p->y));
    if (trace) perform_trace(p);
    return !p->halted;
}

// The characters that are Befunge-93 instructions. Under -93 every other one reaches its
// table entry, which warns and does nothing.
constexpr std::array<bool, 128> befunge93_instructions = [] {
    std::array<bool, 128> is{};
    for (const char* c = " !\"#$%&*+,-./0123456789:<>?@\\^_`gpv|~"; *c; ++c)
        is[static_cast<unsigned char>(*c)] = true;
    return is;
}();

// The block the IP stands in, clipped to the bounds of funge-space: the cells a move reaches by
// a plain step and an index. Empty (width 0) until the first move.
struct block_clip {
    const keytree* block;
    std::uint32_t x, y, width, height;
};

bool in_clip(const block_clip& clip, cell x, cell y) {
    return (static_cast<std::uint32_t>(x) - clip.x < clip.width) &
           (static_cast<std::uint32_t>(y) - clip.y < clip.height);
}

// Clips to the block holding (x, y) when that cell lies within the bounds in a block that
// exists: then a move can land on it without the general path. False, clip unchanged, if not.
bool clip_to_block_at(block_clip& clip, bfspace* space, cell x, cell y) {
    if (!bfspace_inbounds(space, x, y)) return false;
    const keytree* block = bfspace_block(space, x, y);
    if (!block) return false;
    const cell left = std::max(x & ~15, space->min_x), right = std::min(x | 15, space->max_x);
    const cell upper = std::max(y & ~15, space->min_y), lower = std::min(y | 15, space->max_y);
    clip = {block, static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(upper),
            static_cast<std::uint32_t>(right - left) + 1,
            static_cast<std::uint32_t>(lower - upper) + 1};
    return true;
}

// The clip of the block holding the IP's cell; empty when the IP stands outside every block.
void clip_to_ip(block_clip& clip, const ip* p) {
    if (!clip_to_block_at(clip, p->space, p->x, p->y)) clip.width = clip.height = 0;
}

// The general move from the IP's position, and the clip around where it ends.
cell move_in_general(ip* p, block_clip& clip) {
    const cell c = ip_move(p);
    clip_to_ip(clip, p);
    return c;
}

// The rest of a general move whose step landed on `here`, a space or `;`.
cell move_on_in_general(ip* p, block_clip& clip, cell here) {
    const cell c = ip_move_on(p, here);
    clip_to_ip(clip, p);
    return c;
}

// Every tick: move, fetch, execute. What most instructions touch is kept in locals: the IP's
// position, delta and string mode, and its TOSS; a move within the IP's clipped block is a step,
// a range test and an index. The instructions no fingerprint can rebind are done here on the
// locals. Every other cell goes to the dispatch table (or fi_unimp), with the locals written
// back to the IP before the call and read again after it, so handlers, `k`, `y` and the tracer
// always see the IP as it stands; moves that leave the block go through ip_move the same way.
//
// The clip stays valid across handlers: blocks are never freed and the bounds only grow, so at
// worst it is smaller than it could be and a move leaves it early, through ip_move, which clips
// again. Attended runs (tracer, breakpoint, -93 bound warnings) add the attend step to every
// tick; the others have no check for it at all.
template <bool B93, bool Attended>
void run_loop(ip* p) {
    bfspace* const space = p->space;
    const auto& table = B93 ? b93instable : instable;
    const bool watch_b93_bounds = B93 && warn;
    const bool pass_spaces_here = !B93 && fast;  // -F writes a mark for each space: ip_move does

    cell x, y, dx, dy;
    int stringmode;
    stack* toss;  // the stack stack is never empty, so there is always a TOSS
    cell* cells;
    std::int32_t top, highest;  // highest: the greatest index a push may fill
    block_clip clip{&space->none, 0, 0, 0, 0};

    auto load = [&]() __attribute__((always_inline)) {
        x = p->x;
        y = p->y;
        dx = p->dx;
        dy = p->dy;
        stringmode = p->stringmode;  // written through at once when it changes
        toss = ip_stack(p);
        cells = reinterpret_cast<cell*>(toss->base);
        top = toss->top;
        highest = toss->capacity - 1;
    };
    auto save = [&]() __attribute__((always_inline)) {
        p->x = x;
        p->y = y;
        p->dx = dx;
        p->dy = dy;
        toss->top = top;
    };
    auto push = [&](cell v) __attribute__((always_inline)) {
        if (top < highest) cells[++top] = v;
    };
    auto pop = [&]() __attribute__((always_inline)) -> cell {
        return top >= 0 ? cells[top--] : 0;
    };
    auto binary = [&](auto f) __attribute__((always_inline)) {
        if (top >= 1) [[likely]] {
            cells[top - 1] = f(cells[top - 1], cells[top]);
            --top;
            return;
        }
        const cell b = pop(), a = pop();
        push(f(a, b));
    };
    auto jump = [&](cell n) __attribute__((always_inline)) {
        x = cell_add(x, cell_mul(n, dx));
        y = cell_add(y, cell_mul(n, dy));
    };
    auto fetch_in_clip = [&]() __attribute__((always_inline)) {
        return clip.block->cells[bfspace_cell_index(x, y)];
    };

    load();
    for (;;) {
#ifdef ZELK_COUNT_TICKS
        if (++ticks == tick_limit) break;
#endif
        // Move.
        x = cell_add(x, dx);
        y = cell_add(y, dy);
        cell c;
        if (in_clip(clip, x, y) || clip_to_block_at(clip, space, x, y)) [[likely]] {
            c = fetch_in_clip();
            if ((c == ' ' && !B93) || c == ';') [[unlikely]] {
                // As ip_move_on does: in string mode the first space of a run is a character, the
                // rest are passed, and `;` is a character that leaves the run's state alone.
                if (c == ' ' && stringmode && !p->space_seen) {
                    p->space_seen = 1;
                } else {
                    if (c == ' ' && pass_spaces_here) {
                        do {
                            x = cell_add(x, dx);
                            y = cell_add(y, dy);
                            if (!in_clip(clip, x, y) && !clip_to_block_at(clip, space, x, y)) break;
                            c = fetch_in_clip();
                        } while (c == ' ');
                    }
                    const bool left_clip = !in_clip(clip, x, y);
                    if (left_clip || c == ' ' || (c == ';' && !stringmode)) {
                        save();
                        if (left_clip) {
                            p->x = cell_sub(x, dx);  // ip_move takes the step again
                            p->y = cell_sub(y, dy);
                            c = move_in_general(p, clip);
                        } else {
                            c = move_on_in_general(p, clip, c);
                        }
                        x = p->x;
                        y = p->y;
                        if (p->halted) break;  // stranded
                    } else if (stringmode && c != ';') {
                        p->space_seen = 0;
                    }
                }
            } else if (stringmode) {
                p->space_seen = 0;
            }
        } else {
            save();
            p->x = cell_sub(x, dx);
            p->y = cell_sub(y, dy);
            c = move_in_general(p, clip);
            x = p->x;
            y = p->y;
            if (p->halted) break;
        }

        if constexpr (Attended) {
            p->instr = c;
            save();
            if (!attend_tick(p, watch_b93_bounds)) return;
            load();
        }

        // Execute.
        if (stringmode) {
            if (c == '"')
                stringmode = p->stringmode = 0;
            else
                push(c);
            continue;
        }
        if (c < 32 || c > 126 || (B93 && !befunge93_instructions[c])) [[unlikely]] {
            p->instr = c;
            save();
            if (c < 32 || c > 126)
                fi_unimp(p);
            else
                table[c - 32](p);
            load();
            continue;
        }
        switch (c) {
            case ' ': break;  // stopped on only under -93
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9': push(c - '0'); break;
            case 'a': case 'b': case 'c': case 'd': case 'e': case 'f': push(c - 'a' + 10); break;
            case '+': binary([](cell a, cell b) { return cell_add(a, b); }); break;
            case '-': binary([](cell a, cell b) { return cell_sub(a, b); }); break;
            case '*': binary([](cell a, cell b) { return cell_mul(a, b); }); break;
            case '/': binary([](cell a, cell b) { return cell_div(a, b); }); break;
            case '%': binary([](cell a, cell b) { return cell_mod(a, b); }); break;
            case '`': binary([](cell a, cell b) -> cell { return a > b; }); break;
            case '!':
                if (top >= 0)
                    cells[top] = cells[top] == 0;
                else
                    push(1);
                break;
            case ':': {
                const cell v = pop();
                push(v);
                push(v);
                break;
            }
            case '\\': {
                const cell b = pop(), a = pop();
                push(b);
                push(a);
                break;
            }
            case '$': pop(); break;
            case 'n': top = -1; break;
            case '>': dx = 1, dy = 0; break;
            case '<': dx = -1, dy = 0; break;
            case '^': dx = 0, dy = -1; break;
            case 'v': dx = 0, dy = 1; break;
            case '_': dx = pop() ? -1 : 1, dy = 0; break;
            case '|': dx = 0, dy = pop() ? -1 : 1; break;
            case '[': std::tie(dx, dy) = std::pair(dy, cell_neg(dx)); break;
            case ']': std::tie(dx, dy) = std::pair(cell_neg(dy), dx); break;
            case 'r': dx = cell_neg(dx), dy = cell_neg(dy); break;
            case 'w': {
                const cell b = pop(), a = pop();
                if (a < b) std::tie(dx, dy) = std::pair(dy, cell_neg(dx));
                if (a > b) std::tie(dx, dy) = std::pair(cell_neg(dy), dx);
                break;
            }
            case 'x': {
                const cell new_dy = pop();
                dx = pop();
                dy = new_dy;
                break;
            }
            case '#': jump(1); break;
            case 'j': jump(pop()); break;
            case 'z': break;
            case '"': stringmode = p->stringmode = 1; break;
            case '\'':
                jump(1);
                push(bfspace_fetch(space, x, y));
                break;
            case 's':
                jump(1);
                bfspace_store(space, x, y, pop());
                break;
            case 'g':
                binary([&](cell gx, cell gy) {
                    return bfspace_fetch(space, cell_add(gx, p->offx), cell_add(gy, p->offy));
                });
                break;
            case 'p': {
                const cell py = pop(), px = pop(), v = pop();
                bfspace_store(space, cell_add(px, p->offx), cell_add(py, p->offy), v);
                break;
            }
            case '@':
                p->halted = 1;
                p->exit_code = 0;
                save();
                return;
            default:
                p->instr = c;
                save();
                table[c - 32](p);
                load();
                if (p->halted) return;
                break;
        }
    }
    save();
}

// ---- tracer ------------------------------------------------------------------------------

void sync_console() {
    fi_input_discard();
    std::fflush(stdout);
}

// Reads two numbers into `first` and `second`; 2 on success, else 0 with both unchanged.
int ask_for_two_cells(cell& first, cell& second) {
    const cell old_first = first, old_second = second;
    sync_console();
    const bool ok = fi_input_number(first) && fi_input_number(second);
    if (!ok) {
        first = old_first;
        second = old_second;
        std::printf("Could not understand your numbers -- aborting.\n");
    }
    sync_console();
    return ok ? 2 : 0;
}

void show_ip(ip* p) {
    bfspace* s = p->space;
    char view[3][3];
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            view[row][column] =
                cell_char(bfspace_fetch(s, cell_add(p->x, column - 1), cell_add(p->y, row - 1)));
    cell top[4];
    for (int i = 0; i < 4; ++i) top[i] = ip_stack_peek(p, i);
    std::printf("+---+ position   : (%06ld, %06ld) stack size: %d cell(s) # of stacks: %d\n",
                static_cast<long>(p->x), static_cast<long>(p->y), ip_stack_measure(p),
                ip_stacks_measure(p));
    std::printf("|%c%c%c| delta      : (%06ld, %06ld) 0x%08lx 0x%08lx 0x%08lx 0x%08lx\n",
                view[0][0], view[0][1], view[0][2], static_cast<long>(p->dx),
                static_cast<long>(p->dy), cell_bits(top[0]), cell_bits(top[1]), cell_bits(top[2]),
                cell_bits(top[3]));
    std::printf("|%c%c%c| offset     : (%06ld, %06ld) decimal (%ld %ld %ld %ld) ascii (%c%c%c%c)\n",
                view[1][0], view[1][1], view[1][2], static_cast<long>(p->offx),
                static_cast<long>(p->offy), static_cast<long>(top[0]), static_cast<long>(top[1]),
                static_cast<long>(top[2]), static_cast<long>(top[3]), cell_char(top[0]),
                cell_char(top[1]), cell_char(top[2]), cell_char(top[3]));
    std::printf("|%c%c%c| instruction: 0x%08lx ('%c')\n", view[2][0], view[2][1], view[2][2],
                cell_bits(p->instr), cell_char(p->instr));
    std::printf("+---+ stringmode : %s\n", p->stringmode ? "on" : "off");
}

void list_stacks(ip* p) {
    const int stacks = ip_stacks_measure(p);
    std::printf("%d stacks:\n", stacks);
    for (int k = 0; k < stacks; ++k) {
        const int size = ip_stack_measure_offset(p, k);
        std::printf("  stack #%d, %d elements:\n", k + 1, size);
        for (int e = 0; e < size; ++e) {
            const cell c = ip_stack_peek_peek(p, k, e);
            std::printf("    element #%d = %ld ('%c').\n", e + 1, static_cast<long>(c),
                        cell_char(c));
        }
    }
}

void show_playfield(ip* p) {
    std::printf("Enter x and y of upper-left, seperated by whitespace:");
    cell x = 0, y = 0;
    if (ask_for_two_cells(x, y) == 2) {
        bfspace_fwrite(p->space, stdout, x, y, 79, 22, 0);
        std::fflush(stdout);
    }
}

void toggle_breakpoint() {
    if (bpt) {
        std::printf("Breakpoint deactivated.");
        std::fflush(stdout);
        bpt = 0;
        return;
    }
    std::printf("Enter x and y coordinates of breakpoint, seperated by whitespace:");
    if (ask_for_two_cells(bx, by) == 2) bpt = 1;
}

}  // namespace

void perform_trace(ip* p) {
    show_ip(p);
    for (;;) {
        std::printf("S)tep R)un B)reakpoint V)iewStack P)layfield M)ove D)elta O)ffset Q)uit: ");
        sync_console();
        std::string word;
        if (!fi_input_word(word)) {
            // End of input: nobody is left to answer, so the program runs on untraced.
            trace = 0;
            bpt = 0;
            return;
        }
        sync_console();
        switch (word[0]) {
            case 'S':
            case 's': return;
            case 'R':
            case 'r': trace = 0; return;
            case 'Q':
            case 'q': p->halted = 1; return;
            case 'V':
            case 'v': list_stacks(p); break;
            case 'P':
            case 'p': show_playfield(p); break;
            case 'M':
            case 'm':
                std::printf("Enter x and y coordinates seperated by whitespace:");
                ask_for_two_cells(p->x, p->y);
                break;
            case 'D':
            case 'd':
                std::printf("Enter dx and dy values seperated by whitespace:");
                ask_for_two_cells(p->dx, p->dy);
                break;
            case 'O':
            case 'o':
                std::printf("Enter x and y storage offsets seperated by whitespace:");
                ask_for_two_cells(p->offx, p->offy);
                break;
            case 'B':
            case 'b': toggle_breakpoint(); break;
            default: break;
        }
    }
}

void run_ip(ip* p) {
    const bool attended = trace || (b93 && warn);
    if (b93)
        attended ? run_loop<true, true>(p) : run_loop<true, false>(p);
    else
        attended ? run_loop<false, true>(p) : run_loop<false, false>(p);
}
