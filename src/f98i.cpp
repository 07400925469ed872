// The instruction handlers and the dispatch tables. Every handler is called by the run loop with
// the IP on the instruction's cell and the cell's value in `instr`; the next move starts from
// wherever the handler leaves the IP. A handler that cannot do its work reflects.
#include "f98i.h"

#include <stdio_ext.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "f98fp.h"
#include "f98i_input.h"
#include "f98i_plain.h"
#include "f98i_stackstack.h"
#include "f98i_unusual.h"
#include "flags.h"

inline namespace ZELK_CELL_NAMESPACE {

// ---- fallbacks ---------------------------------------------------------------------------

// On the torus, as on Befunge-93's machines, a cell that is no Befunge-93 instruction (one
// outside 32-126 too) does nothing. A program may pass such a cell thousands of times, so -w
// names each cell once.
static void pass_over_on_torus(ip* p) {
    if (!warn || !ip_on_torus(p->x, p->y)) return;
    const auto index = static_cast<std::size_t>(p->y * torus_columns + p->x);
    if (p->reported_non_instructions[index]) return;
    p->reported_non_instructions[index] = true;
    std::fprintf(stderr,
                 "zelk warning: no Befunge-93 instruction 0x%08lx at (%ld,%ld): the cell does "
                 "nothing and is not named again\n",
                 cell_bits(p->instr), static_cast<long>(p->x), static_cast<long>(p->y));
}

void fi_unimp(ip* p) {
    if (torus) {
        pass_over_on_torus(p);
        return;
    }
    if (warn)
        std::fprintf(stderr, "zelk warning: unimplemented 0x%08lx at (%ld,%ld)\n",
                     cell_bits(p->instr), static_cast<long>(p->x), static_cast<long>(p->y));
    ip_reverse(p);
}

// A letter A-Z: whatever the IP's fingerprints have bound it to, fi_unimp while none has. The
// handler sees the letter it was bound for in `instr`, which is put back afterwards unless the
// handler changed it (the memory limit makes it z, for the rest of a `k`).
static void fi_letter(ip* p) {
    const letter_meaning meaning = p->letters[p->instr - 'A'];
    if (!meaning.letter || meaning.letter == p->instr) {
        meaning.run(p);
        return;
    }
    const cell here = p->instr;
    p->instr = meaning.letter;
    meaning.run(p);
    if (p->instr == meaning.letter) p->instr = here;
}

static void fi_nonb93(ip* p) {
    if (torus) {
        pass_over_on_torus(p);
        return;
    }
    if (warn)
        std::fprintf(stderr, "zelk warning: non-Befunge-93 instruction 0x%08lx at (%ld,%ld)\n",
                     cell_bits(p->instr), static_cast<long>(p->x), static_cast<long>(p->y));
}

// ---- direction and flow ------------------------------------------------------------------

static void fi_space(ip*) {}
static void fi_nop(ip* p) { fi_space(p); }
static void fi_skip(ip*) {}
static void fi_reverse(ip* p) { ip_reverse(p); }

static void fi_die(ip* p) {
    p->halted = 1;
    p->exit_code = 0;
}

// `q` ends the whole run, every IP of it.
static void fi_quit(ip* p) {
    p->halted = 1;
    p->exit_code = ip_pop(p);
    p->run->quit = true;
}

// `t`, under -X: a copy of the IP with its delta reversed joins the run, to run first in the
// next tick, just before this IP. Standing on the `t`, its first move takes it to the cell behind.
// With no memory for the copy `t` reflects, and beyond the memory limit the run ends. Without -X
// `t` is not an instruction.
static void fi_split(ip* p) {
    if (!extended) {
        fi_unimp(p);
        return;
    }
    run_record* run = p->run;
    ip* copy = ip_split(p);
    if (!copy) {
        if (run->memory.reached)
            ip_stop_at_memory_limit(p);
        else
            ip_reverse(p);
        return;
    }
    ip_reverse(copy);
    copy->hrti_marked = 0;  // HRTI's mark is its IP's alone
    copy->id = ++run->last_ip_id;
    copy->ancestor_id = p->id;
    copy->iipc_sleep = ip_awake;
    run->split_ips.emplace_back(copy);
    run->split_off.push_back(copy);
    p->halted = ip_split_off;
}

static void set_delta(ip* p, plain::delta d) {
    p->dx = d.dx;
    p->dy = d.dy;
}

static plain::delta delta_of(const ip* p) { return {p->dx, p->dy}; }

static void turn(ip* p) { set_delta(p, plain::turned(p->instr, delta_of(p))); }
static void fi_north(ip* p) { turn(p); }
static void fi_south(ip* p) { turn(p); }
static void fi_east(ip* p) { turn(p); }
static void fi_west(ip* p) { turn(p); }

static void fi_vertif(ip* p) { set_delta(p, plain::branched('|', ip_pop(p))); }
static void fi_horzif(ip* p) { set_delta(p, plain::branched('_', ip_pop(p))); }

static void fi_away(ip* p) { set_delta(p, plain::random_ways[plain::random_way(std::rand())]); }

static void fi_ramp(ip* p) { ip_march(p); }

static void fi_jump(ip* p) {
    const cell n = ip_pop(p);
    p->x = plain::jumped(p->x, p->dx, n);
    p->y = plain::jumped(p->y, p->dy, n);
}

static void fi_rleft(ip* p) { turn(p); }
static void fi_rright(ip* p) { turn(p); }

static void fi_compare(ip* p) {
    const cell b = ip_pop(p), a = ip_pop(p);
    set_delta(p, plain::after_comparison(plain::compared(a, b), delta_of(p)));
}

static void fi_delta(ip* p) {
    const cell dy = ip_pop(p);
    set_delta(p, {ip_pop(p), dy});
}

// A `k` that repeats a `k` calls itself, one level for each count taken from the stack, so on a
// large stack the nesting could exhaust the call stack. A `k` that would nest deeper than this
// cannot do its work and reflects.
constexpr int most_nested_iterations = 4096;
// The repeats go in rounds of at most this many, with a look at the memory limit between two.
constexpr cell repeats_per_round = 1024;

// The repeats of `k`: n runs of `instr` from the `k` cell, each watched for overflow under -w
// (decided once for the whole `k`, so that without -w a repeat does nothing more).
template <bool WatchOverflow>
static void repeat(ip* p, cell n) {
    const run_record* run = p->run;
    for (cell done = 0; done < n && !run->memory.reached;) {
        const cell round = std::min(n - done, repeats_per_round);
        for (cell i = 0; i < round; ++i) {
            if constexpr (WatchOverflow) fi_watch_overflow(p);
            if (p->modes) [[unlikely]]
                fi_run_by_modes(p, instable);
            else
                fi_dispatch(p, instable);
        }
        done += round;
    }
}

// `k`: finds the next instruction along the delta as a move would, then runs it n times from
// the `k` cell, remapped as the IP's remaps say and by its modes (the `k` cell is not switched).
// The ordinary move of the next tick may reach that instruction again.
static void fi_iterate(ip* p) {
    const cell n = ip_pop(p);
    const cell kx = p->x, ky = p->y;
    p->instr = fi_remapped(p, ip_move(p));
    if (n <= 0 || p->stranded) return;
    p->x = kx;
    p->y = ky;
    if (!cell_printable(p->instr)) {
        fi_unimp(p);
        return;
    }
    run_record* run = p->run;
    if (run->k_depth >= most_nested_iterations) {
        ip_reverse(p);
        return;
    }
    // `instr` and the table entry are read afresh for every call: a nested `k` rewrites
    // `instr`, a fingerprint may rebind the entry, and the memory limit, ending the run, makes
    // the rest of the round z.
    ++run->k_depth;
    if (fi_watches_overflow())
        repeat<true>(p, n);
    else
        repeat<false>(p, n);
    --run->k_depth;
}

// ---- stack, arithmetic and funge-space access --------------------------------------------

// The plain instructions (f98i_plain.h) on the TOSS: in place when it holds the operands and has
// room for what the instruction pushes beyond them, else pop by pop and push by push, so that
// missing operands are 0s, a push onto a full TOSS grows it or is dropped, and invert and queue
// mode have their way.
template <typename P>
static void apply_plain(ip* p) {
    stack* toss = ip_stack(p);
    cell* cells = reinterpret_cast<cell*>(toss->base);
    const std::int32_t top = toss->top;
    constexpr int grows = P::pushes - P::pops;
    cell in[P::pops + 1], out[P::pushes + 1];
    if (top + 1 >= P::pops && (grows <= 0 || top + grows < toss->capacity) &&
        !(p->modes & (ip_invert | ip_queue))) [[likely]] {
        const std::int32_t bottom = top + 1 - P::pops;
        for (int i = 0; i < P::pops; ++i) in[i] = cells[bottom + i];
        P::effect(in, out);
        for (int i = 0; i < P::pushes; ++i) cells[bottom + i] = out[i];
        toss->top = top + grows;
        return;
    }
    for (int i = P::pops - 1; i >= 0; --i) in[i] = ip_pop(p);
    P::effect(in, out);
    for (int i = 0; i < P::pushes; ++i) ip_push(p, out[i]);
}

// ---- the overflow warning ---------------------------------------------------------------

bool fi_watches_overflow() { return warn && bits_per_cell == 32; }

void fi_name_overflow(run_record* run, cell c, fi_coordinates at, cell a, cell b) {
    run->overflow_named = true;
    const cell in[2] = {a, b};
    cell out[1];
    plain::of(c)->effect(in, out);
    const char character = cell_char(c);
    std::fprintf(stderr,
                 "zelk warning: 32-bit overflow in %c at (%ld,%ld): %ld %c %ld wraps around to "
                 "%ld; -64 gives 64-bit cells\n",
                 character, static_cast<long>(at.x), static_cast<long>(at.y), static_cast<long>(a),
                 character, static_cast<long>(b), static_cast<long>(out[0]));
}

void fi_watch_overflow(ip* p) {
    if (p->run->overflow_named) return;
    const cell a = ip_stack_peek(p, 1), b = ip_stack_peek(p, 0);  // 0 where the TOSS has none
    if (plain::wraps(p->instr, a, b)) fi_name_overflow(p->run, p->instr, {p->x, p->y}, a, b);
}

// `0`-`9` and `a`-`f` push the value of `instr`, which under `k` is the repeated instruction.
static void fi_digit(ip* p) { ip_push(p, plain::constant_value(plain::table[p->instr])); }
static void fi_hexdig(ip* p) { fi_digit(p); }

static void fi_add(ip* p) { apply_plain<plain::add>(p); }
static void fi_sub(ip* p) { apply_plain<plain::sub>(p); }
static void fi_mul(ip* p) { apply_plain<plain::mul>(p); }
static void fi_div(ip* p) { apply_plain<plain::div>(p); }
static void fi_mod(ip* p) { apply_plain<plain::mod>(p); }
static void fi_greater(ip* p) { apply_plain<plain::greater>(p); }
static void fi_not(ip* p) { apply_plain<plain::logical_not>(p); }
static void fi_swap(ip* p) { apply_plain<plain::swap>(p); }
static void fi_dup(ip* p) { apply_plain<plain::dup>(p); }
static void fi_pop(ip* p) { apply_plain<plain::drop>(p); }
static void fi_clear(ip* p) { ip_clearstack(p); }

static void fi_string(ip* p) { p->stringmode = !p->stringmode; }

// `'` and `s` take a raw step onto the neighbouring cell; the next move passes over it. `'`
// pushes before the step, so that a warning about the push names the `'`.
static void fi_char(ip* p) {
    const fi_coordinates quoted = fi_quoted_at(p->x, p->y, p->dx, p->dy);
    ip_push(p, bfspace_fetch(p->space, quoted.x, quoted.y));
    ip_march(p);
}

static void fi_store(ip* p) {
    ip_march(p);
    fi_store_at(p, p->x, p->y, ip_pop(p));
}

template <typename P>
static void pop_operands(ip* p, cell* in) {
    fi_pop_operands<P>(in, [p] { return ip_pop(p); });
}

static void fi_get(ip* p) {
    cell in[fi_get_cell::pops], out[1];
    pop_operands<fi_get_cell>(p, in);
    fi_get_cell::effect(p, in, out);
    ip_push(p, out[0]);
}

static void fi_put(ip* p) {
    cell in[fi_put_cell::pops];
    pop_operands<fi_put_cell>(p, in);
    fi_put_cell::effect(p, in);
}

// Whether (x, y), which a `g` or `p` names, lies on the torus, or off it under --torus, where
// -w names it.
static bool on_the_torus(const ip* p, fi_coordinates at) {
    const cell x = cell_add(at.x, p->offx), y = cell_add(at.y, p->offy);
    if (!torus || ip_on_torus(x, y)) return true;
    if (warn)
        std::fprintf(stderr, "zelk warning: beyond Befunge-93-Space at (%ld,%ld)\n",
                     static_cast<long>(x), static_cast<long>(y));
    return false;
}

void fi_get_b93(ip* p) {
    cell in[fi_get_cell::pops], out[1] = {0};
    pop_operands<fi_get_cell>(p, in);
    if (on_the_torus(p, fi_get_cell::at(in))) fi_get_cell::effect(p, in, out);
    ip_push(p, out[0]);
}

void fi_put_b93(ip* p) {
    cell in[fi_put_cell::pops];
    pop_operands<fi_put_cell>(p, in);
    if (on_the_torus(p, fi_put_cell::at(in))) fi_put_cell::effect(p, in);
}

// ---- stack stack -------------------------------------------------------------------------

// Under -w, the first `{` of a run that finds the stack stack full says so.
static void report_full_stack_stack(ip* p) {
    if (!warn || p->reported_full_stack_stack || ip_stacks_measure(p) < p->maxstacks) return;
    p->reported_full_stack_stack = 1;
    std::fprintf(stderr,
                 "zelk warning: stack stack full (%d stacks) at (%ld,%ld): { reflects; -ms sets "
                 "the capacity\n",
                 p->maxstacks, static_cast<long>(p->x), static_cast<long>(p->y));
}

namespace {

// `{`, `}` and `u` (f98i_stackstack.h) on the IP's general stack functions.
struct general_stacks {
    ip* p;
    bool add_stack() const { return ip_allocstack(p); }
    void drop_stack() const { ip_freestack(p); }
    std::int64_t held(int depth) const { return ip_stack_measure_offset(p, depth); }
    cell pop(int depth) const { return depth == stackstack::toss ? ip_pop(p) : ip_pop_soss(p); }
    void push(int depth, cell v) const {
        if (depth == stackstack::toss)
            ip_push(p, v);
        else
            ip_push_soss(p, v);
    }
    void push_zeros(int depth, std::int64_t count) const { ip_push_zeros(p, depth, count); }
    void transfer(cell n) const { ip_transfer(p, n); }
    void drop(int depth, std::int64_t count) const {
        for (; count > 0; --count) pop(depth);
    }
};

}  // namespace

static void fi_begin(ip* p) {
    const cell n = ip_pop(p);
    if (!stackstack::begin_block(general_stacks{p}, p, n, cell_add(p->x, p->dx),
                                 cell_add(p->y, p->dy))) {
        report_full_stack_stack(p);
        ip_reverse(p);
    }
}

static void fi_end(ip* p) {
    if (ip_stacks_measure(p) <= 1) {
        ip_reverse(p);
        return;
    }
    stackstack::end_block(general_stacks{p}, p, ip_pop(p));
}

static void fi_under(ip* p) {
    const cell n = ip_pop(p);
    if (ip_stacks_measure(p) <= 1) {
        ip_reverse(p);
        return;
    }
    stackstack::under(general_stacks{p}, n);
}

// ---- standard input and output -----------------------------------------------------------

bool fi_write_all(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, text, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// `.` and `,` write their text at once (standard output is flushed after each), by one write
// of our own rather than through stdio's buffer; what stdio still holds for standard output
// (the tracer's text, the marks of -F) goes first. False when the output failed.
// A run that TRDS runs again produces again output it has shown: that is passed over.
static bool write_output(ip* p, const char* text, std::size_t length) {
    run_record* run = p->run;
    if (run->pass_output) [[unlikely]] {
        const std::size_t passed = run->pass_output(p, length);
        text += passed;
        length -= passed;
        if (length == 0) return true;
    }
    if (run->output_broken) {
        errno = EPIPE;
        return false;
    }
    if (__fpending(stdout) > 0 && std::fflush(stdout) != 0) return false;
    if (!fi_write_all(STDOUT_FILENO, text, length)) return false;
    run->output_shown += static_cast<long long>(length);
    return true;
}

// After `.` or `,`: reflects when the output failed (output closed, or a full device). A reader
// that has gone away (EPIPE: SIGPIPE is ignored, else it would have ended the process) can
// never take output again, so the run ends there with status 1, as command-line tools end on
// a broken pipe, and says so once: the repeats of a `k` that go on after the halt write nothing.
static void finish_output(ip* p, bool written) {
    if (written) return;
    if (errno == EPIPE) {
        if (!p->run->output_broken)
            std::fputs("zelk error: standard output is a broken pipe\n", stderr);
        p->run->output_broken = true;
        p->halted = 1;
        p->exit_code = 1;
        return;
    }
    ip_reverse(p);
}

void fi_write_text(ip* p, const char* text, std::size_t length) {
    finish_output(p, write_output(p, text, length));
}

static void fi_odec(ip* p) {
    const cell v = ip_pop(p);
    char text[64];
    std::size_t length;
    if (trace) {
        length = static_cast<std::size_t>(
            std::snprintf(text, sizeof text, "***** Decimal: %ld\n", static_cast<long>(v)));
    } else {
        char* end = std::to_chars(text, text + sizeof text - 1, v).ptr;
        *end++ = ' ';
        length = static_cast<std::size_t>(end - text);
    }
    finish_output(p, write_output(p, text, length));
}

static void fi_ochar(ip* p) {
    const cell v = ip_pop(p);
    char text[64];
    std::size_t length = 1;
    if (trace)
        length = static_cast<std::size_t>(std::snprintf(
            text, sizeof text, "***** Character: 0x%08lx ('%c')\n", cell_bits(v), cell_char(v)));
    else
        text[0] = static_cast<char>(v & 0xff);
    finish_output(p, write_output(p, text, length));
}

// `&`: skips everything up to a digit (a minus sign too) and reads the digits that follow.
// A number beyond the largest cell saturates at it (2147483647, or 9223372036854775807 with
// 64-bit cells). At the end of input `&` and `~` reflect; on the torus `&` pushes 0 and `~` -1
// there, as on Befunge-93's machines, whose programs test for these values.
static void fi_idec(ip* p) {
    fi_input* in = &p->run->input;
    fi_input_discard(in);
    cell value;
    if (fi_input_digits(in, value))
        ip_push(p, value);
    else if (torus)
        ip_push(p, 0);
    else
        ip_reverse(p);
}

static void fi_ichar(ip* p) {
    fi_input* in = &p->run->input;
    fi_input_discard(in);
    const int c = fi_input_getc(in);
    if (c != EOF)
        ip_push(p, c);
    else if (torus)
        ip_push(p, -1);
    else
        ip_reverse(p);
}

// ---- files and commands ------------------------------------------------------------------

// Under -S, `=`, `i` and `o` reflect, once they have popped what they pop, as they do when they
// fail; under -w the warning names the instruction, once for each cell, since a loop may run into
// the same refusal again and again.
static void refuse_in_sandbox(ip* p) {
    if (warn && p->run->refusals_named.insert({p->x, p->y}).second)
        std::fprintf(stderr, "zelk warning: %c refused in the sandbox at (%ld,%ld)\n",
                     cell_char(p->instr), static_cast<long>(p->x), static_cast<long>(p->y));
    ip_reverse(p);
}

static void fi_in(ip* p) {
    std::string name;
    ip_pop_string(p, name);
    const cell flags = ip_pop(p);
    p->tmp_a = ip_pop(p);
    p->tmp_b = ip_pop(p);
    if (sandbox) {
        refuse_in_sandbox(p);
        return;
    }
    std::FILE* file = p->run->platform.open_file(name.c_str(), "r");
    if (!file) {
        ip_reverse(p);
        return;
    }
    cell width, rows;
    const bool loaded = bfspace_fread(p->space, file, cell_add(p->tmp_b, p->offx),
                                      cell_add(p->tmp_a, p->offy), &width, &rows, flags);
    std::fclose(file);
    if (!loaded && p->run->memory.reached) {
        ip_stop_at_memory_limit(p);
        return;
    }
    ip_push(p, width);
    ip_push(p, rows);
    ip_push(p, p->tmp_b);
    ip_push(p, p->tmp_a);
}

static void fi_out(ip* p) {
    std::string name;
    ip_pop_string(p, name);
    const cell flags = ip_pop(p);
    p->tmp_a = ip_pop(p);
    p->tmp_b = ip_pop(p);
    const cell height = ip_pop(p), width = ip_pop(p);
    if (sandbox) {
        refuse_in_sandbox(p);
        return;
    }
    std::FILE* file = p->run->platform.open_file(name.c_str(), "w");
    if (!file) {
        ip_reverse(p);
        return;
    }
    bfspace_fwrite(p->space, file, cell_add(p->tmp_b, p->offx), cell_add(p->tmp_a, p->offy), width,
                   height, flags);
    std::fclose(file);
}

// `=`: the command goes to the shell unchanged; its raw `system` status is pushed.
static void fi_exec(ip* p) {
    std::string command;
    ip_pop_string(p, command);
    if (sandbox) {
        refuse_in_sandbox(p);
        return;
    }
    std::fflush(stdout);  // what we wrote comes out before the command's own output
    std::fflush(stderr);
    ip_push(p, p->run->platform.run_command(command.c_str()));
}

// ---- system information ------------------------------------------------------------------

static void push_date_and_time(ip* p, std::time_t now) {
    std::tm local{};
    cell date = 0, clock = 0;  // both 0 when the local time cannot be had
    if (localtime_r(&now, &local)) {
        date = local.tm_year * 65536 + local.tm_mon * 256 + local.tm_mday;
        clock = local.tm_hour * 65536 + local.tm_min * 256 + local.tm_sec;
    }
    ip_push(p, clock);
    ip_push(p, date);
}

static void fi_sysinfo(ip* p) {
    const std::time_t now = std::time(nullptr);
    p->tmp_a = ip_pop(p);
    const int toss_size = ip_stack_measure(p);
    for (int i = 0; i < 4; ++i) ip_push(p, 0);
    for (p->tmp_b = global_argc - 1; p->tmp_b >= fungeprog_arg && p->tmp_b >= 0; --p->tmp_b)
        ip_push_string(p, global_argv[p->tmp_b]);
    const int stacks = ip_stacks_measure(p);
    for (int depth = stacks - 1; depth >= 1; --depth)
        ip_push(p, ip_stack_measure_offset(p, -depth));
    ip_push(p, toss_size);
    ip_push(p, stacks);
    push_date_and_time(p, now);
    const bfspace* s = p->space;
    ip_push(p, cell_sub(s->max_x, s->min_x));
    ip_push(p, cell_sub(s->max_y, s->min_y));
    ip_push(p, s->min_x);
    ip_push(p, s->min_y);
    ip_push(p, p->offx);
    ip_push(p, p->offy);
    ip_push(p, p->dx);
    ip_push(p, p->dy);
    ip_push(p, p->x);
    ip_push(p, p->y);
    // Under -S: no `i`, `o` or `=` (flags without 14), and no way to run commands (paradigm 0).
    // Under -X: `t` (flag 1), and the IP's own id; without it every IP is 42.
    constexpr cell bytes_per_cell = sizeof(cell);
    const cell paradigm = sandbox ? 0 : 1, flags = (sandbox ? 0 : 14) | (extended ? 1 : 0);
    const cell id = extended ? p->id : 42;
    for (cell v : {p->team, id, cell{2}, cell{47}, paradigm, cell{100}, cell{0x5A454C4B},
                   bytes_per_cell, flags})
        ip_push(p, v);
    if (p->tmp_a <= 0) return;
    p->tmp_a = ip_stack_peek(p, p->tmp_a - 1);
    while (ip_stack_measure(p) > toss_size) ip_pop(p);
    ip_push(p, p->tmp_a);
}

// ---- fingerprints ------------------------------------------------------------------------

// `(`: a load that would overfill a letter's saved handlers, or of a fingerprint that cannot
// work in this run, is refused before anything changes.
static void fi_pushsem(ip* p) {
    p->tmp_a = get_fingerprint(p);
    if (fingerprint_refused(p, p->tmp_a) || !fingerprint_available(p, p->tmp_a) ||
        !fingerprint_has_room(p, p->tmp_a) || !fingerprint_semantics(p, p->tmp_a, 1)) {
        ip_reverse(p);
        return;
    }
    ip_push(p, p->tmp_a);
    ip_push(p, 1);
}

static void fi_popsem(ip* p) {
    p->tmp_a = get_fingerprint(p);
    if (!fingerprint_semantics(p, p->tmp_a, 0)) ip_reverse(p);
}

// ---- dispatch tables ---------------------------------------------------------------------
// One row per character from 32 to 127: the Funge-98 handler, then the Befunge-93 one.
namespace {

struct dispatch_row {
    instruction_fn funge98, befunge93;
};

constexpr dispatch_row dispatch_rows[instable_size] = {
    /*   */ {fi_space, fi_space},
    /* ! */ {fi_not, fi_not},
    /* " */ {fi_string, fi_string},
    /* # */ {fi_ramp, fi_ramp},
    /* $ */ {fi_pop, fi_pop},
    /* % */ {fi_mod, fi_mod},
    /* & */ {fi_idec, fi_idec},
    /* ' */ {fi_char, fi_nonb93},
    /* ( */ {fi_pushsem, fi_nonb93},
    /* ) */ {fi_popsem, fi_nonb93},
    /* * */ {fi_mul, fi_mul},
    /* + */ {fi_add, fi_add},
    /* , */ {fi_ochar, fi_ochar},
    /* - */ {fi_sub, fi_sub},
    /* . */ {fi_odec, fi_odec},
    /* / */ {fi_div, fi_div},
    /* 0 */ {fi_digit, fi_digit},
    /* 1 */ {fi_digit, fi_digit},
    /* 2 */ {fi_digit, fi_digit},
    /* 3 */ {fi_digit, fi_digit},
    /* 4 */ {fi_digit, fi_digit},
    /* 5 */ {fi_digit, fi_digit},
    /* 6 */ {fi_digit, fi_digit},
    /* 7 */ {fi_digit, fi_digit},
    /* 8 */ {fi_digit, fi_digit},
    /* 9 */ {fi_digit, fi_digit},
    /* : */ {fi_dup, fi_dup},
    /* ; */ {fi_skip, fi_nonb93},
    /* < */ {fi_west, fi_west},
    /* = */ {fi_exec, fi_nonb93},
    /* > */ {fi_east, fi_east},
    /* ? */ {fi_away, fi_away},
    /* @ */ {fi_die, fi_die},
    /* A */ {fi_letter, fi_nonb93},
    /* B */ {fi_letter, fi_nonb93},
    /* C */ {fi_letter, fi_nonb93},
    /* D */ {fi_letter, fi_nonb93},
    /* E */ {fi_letter, fi_nonb93},
    /* F */ {fi_letter, fi_nonb93},
    /* G */ {fi_letter, fi_nonb93},
    /* H */ {fi_letter, fi_nonb93},
    /* I */ {fi_letter, fi_nonb93},
    /* J */ {fi_letter, fi_nonb93},
    /* K */ {fi_letter, fi_nonb93},
    /* L */ {fi_letter, fi_nonb93},
    /* M */ {fi_letter, fi_nonb93},
    /* N */ {fi_letter, fi_nonb93},
    /* O */ {fi_letter, fi_nonb93},
    /* P */ {fi_letter, fi_nonb93},
    /* Q */ {fi_letter, fi_nonb93},
    /* R */ {fi_letter, fi_nonb93},
    /* S */ {fi_letter, fi_nonb93},
    /* T */ {fi_letter, fi_nonb93},
    /* U */ {fi_letter, fi_nonb93},
    /* V */ {fi_letter, fi_nonb93},
    /* W */ {fi_letter, fi_nonb93},
    /* X */ {fi_letter, fi_nonb93},
    /* Y */ {fi_letter, fi_nonb93},
    /* Z */ {fi_letter, fi_nonb93},
    /* [ */ {fi_rleft, fi_nonb93},
    /* \ */ {fi_swap, fi_swap},
    /* ] */ {fi_rright, fi_nonb93},
    /* ^ */ {fi_north, fi_north},
    /* _ */ {fi_horzif, fi_horzif},
    /* ` */ {fi_greater, fi_greater},
    /* a */ {fi_hexdig, fi_nonb93},
    /* b */ {fi_hexdig, fi_nonb93},
    /* c */ {fi_hexdig, fi_nonb93},
    /* d */ {fi_hexdig, fi_nonb93},
    /* e */ {fi_hexdig, fi_nonb93},
    /* f */ {fi_hexdig, fi_nonb93},
    /* g */ {fi_get, fi_get_b93},
    /* h */ {fi_unimp, fi_nonb93},
    /* i */ {fi_in, fi_nonb93},
    /* j */ {fi_jump, fi_nonb93},
    /* k */ {fi_iterate, fi_nonb93},
    /* l */ {fi_unimp, fi_nonb93},
    /* m */ {fi_unimp, fi_nonb93},
    /* n */ {fi_clear, fi_nonb93},
    /* o */ {fi_out, fi_nonb93},
    /* p */ {fi_put, fi_put_b93},
    /* q */ {fi_quit, fi_nonb93},
    /* r */ {fi_reverse, fi_nonb93},
    /* s */ {fi_store, fi_nonb93},
    /* t */ {fi_split, fi_nonb93},
    /* u */ {fi_under, fi_nonb93},
    /* v */ {fi_south, fi_south},
    /* w */ {fi_compare, fi_nonb93},
    /* x */ {fi_delta, fi_nonb93},
    /* y */ {fi_sysinfo, fi_nonb93},
    /* z */ {fi_nop, fi_nonb93},
    /* { */ {fi_begin, fi_nonb93},
    /* | */ {fi_vertif, fi_vertif},
    /* } */ {fi_end, fi_nonb93},
    /* ~ */ {fi_ichar, fi_ichar},
    /* DEL, never dispatched: 127 is outside 32-126 */ {fi_unimp, fi_nonb93},
};

template <instruction_fn dispatch_row::*Column>
constexpr std::array<instruction_fn, instable_size> table_column() {
    std::array<instruction_fn, instable_size> column{};
    for (int i = 0; i < instable_size; ++i) column[i] = dispatch_rows[i].*Column;
    return column;
}

}  // namespace

std::array<instruction_fn, instable_size> instable = table_column<&dispatch_row::funge98>();
const std::array<instruction_fn, instable_size> b93instable =
    table_column<&dispatch_row::befunge93>();
constexpr std::array<bool, instable_size> b93instructions = [] {
    std::array<bool, instable_size> is{};
    for (int i = 0; i < instable_size; ++i) is[i] = dispatch_rows[i].befunge93 != fi_nonb93;
    return is;
}();

}  // namespace ZELK_CELL_NAMESPACE
