// The interactive tracer: the view of the IP and its surroundings, and the commands that step,
// run, set the breakpoint, list the stacks, show the playfield and move the IP.
#include "zelk_trace.h"

#include <cstdio>
#include <string>

#include "bf98spc.h"
#include "f98fp.h"
#include "f98i_input.h"
#include "f98ip.h"
#include "flags.h"
#include "run_record.h"

// Shows the state of a paused IP on stdout, then obeys commands read from the run's input until
// one of them lets the run go on or ends it. The commands act on live state: the IP's own fields
// are edited in place, and the process-wide flags `trace`, `bpt`, `bx` and `by` carry the choice
// to step, run or break beyond this call. Each prompt is followed by a flush and a discard of
// pending input before the answer is read.
inline namespace ZELK_CELL_NAMESPACE {

namespace {

// The prompts end without a line break, so without the flush they could stay in stdout's buffer
// while the tracer waits for an answer.
void sync_console(fi_input* in) {
    fi_input_discard(in);
    std::fflush(stdout);
}

// Reads two numbers into `first` and `second`; 2 on success, else 0 with both unchanged.
int ask_for_two_cells(fi_input* in, cell& first, cell& second) {
    // Kept because the first number may already be stored when the second fails: with x at 3, the
    // answer `7 q` could leave 7 in `first`, and the restore below puts 3 back.
    const cell old_first = first, old_second = second;
    sync_console(in);
    const bool ok = fi_input_number(in, first) && fi_input_number(in, second);
    if (!ok) {
        first = old_first;
        second = old_second;
        std::printf("Could not understand your numbers -- aborting.\n");
    }
    sync_console(in);
    return ok ? 2 : 0;
}

// Only reads the IP. The 3 by 3 view is centred on it: with the IP at (10,5), view[0][0] is the
// cell (9,4) and view[2][2] is (11,6).
void show_ip(ip* p) {
    bfspace* s = p->space;
    char view[3][3];
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            view[row][column] =
                cell_char(bfspace_fetch(s, cell_add(p->x, column - 1), cell_add(p->y, row - 1)));
    cell top[4];
    for (int i = 0; i < 4; ++i) top[i] = ip_stack_peek(p, i);
    if (extended) std::printf("      IP %ld\n", static_cast<long>(p->id));
    // A cell is 32 or 64 bits wide depending on the build, so each one is cast to the long that
    // `%ld` requires.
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
    std::printf("|%c%c%c| instruction: 0x%08lx ('%c')", view[2][0], view[2][1], view[2][2],
                cell_bits(p->instr), cell_char(p->instr));
    // An id of 0 means there is no name to print, which is also the case whenever `extended` is
    // off.
    if (const cell id = extended ? fingerprint_of_letter(p, p->instr) : 0; id != 0) {
        char name[5];
        fingerprint_name(id, name);
        std::printf(" (%s)", name);
    }
    std::printf("\n");
    std::printf("+---+ stringmode : %s\n", p->stringmode ? "on" : "off");
}

// Stacks and elements are counted from 0 inside and printed from 1, so `stack #1` is offset 0. An
// empty stack still gets its heading line.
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
    if (ask_for_two_cells(&p->run->input, x, y) == 2) {
        bfspace_fwrite(p->space, stdout, x, y, 79, 22, 0);
        std::fflush(stdout);
    }
}

// Clearing asks nothing and leaves `bx` and `by` as they were. Setting turns `bpt` on only after
// both numbers were read, so a bad answer leaves the breakpoint off.
void toggle_breakpoint(fi_input* in) {
    if (bpt) {
        std::printf("Breakpoint deactivated.");
        std::fflush(stdout);
        bpt = 0;
        return;
    }
    std::printf("Enter x and y coordinates of breakpoint, seperated by whitespace:");
    if (ask_for_two_cells(in, bx, by) == 2) bpt = 1;
}

}  // namespace

// The view is drawn once per call, so a move, delta or offset entered here does not redraw it.
// Only the first letter of a word counts: `run` and `r` are the same, and an unknown word just
// prompts again.
void perform_trace(ip* p) {
    fi_input* in = &p->run->input;
    show_ip(p);
    for (;;) {
        std::printf("S)tep R)un B)reakpoint V)iewStack P)layfield M)ove D)elta O)ffset Q)uit: ");
        sync_console(in);
        std::string word;
        if (!fi_input_word(in, word)) {
            // End of input: nobody is left to answer, so the program runs on untraced.
            trace = 0;
            // Cleared along with `trace`, since a breakpoint left set would ask for commands that
            // can no longer come.
            bpt = 0;
            return;
        }
        sync_console(in);
        switch (word[0]) {
            case 'S':
            case 's': return;
            case 'R':
            // Leaves `bpt` alone, so a breakpoint set earlier stays in force.
            case 'r': trace = 0; return;
            case 'Q':
            // A nonzero `halted` makes the run count as ended rather than stopped by its tick
            // limit, so the exit status comes from the IP's `exit_code`.
            case 'q': p->halted = 1; return;
            case 'V':
            case 'v': list_stacks(p); break;
            case 'P':
            case 'p': show_playfield(p); break;
            case 'M':
            case 'm':
                std::printf("Enter x and y coordinates seperated by whitespace:");
                // The result can be ignored: a failed answer leaves the IP where it was, and the
                // loop prompts again.
                ask_for_two_cells(in, p->x, p->y);
                break;
            case 'D':
            case 'd':
                std::printf("Enter dx and dy values seperated by whitespace:");
                ask_for_two_cells(in, p->dx, p->dy);
                break;
            case 'O':
            case 'o':
                std::printf("Enter x and y storage offsets seperated by whitespace:");
                ask_for_two_cells(in, p->offx, p->offy);
                break;
            case 'B':
            case 'b': toggle_breakpoint(in); break;
            default: break;
        }
    }
}

}  // namespace ZELK_CELL_NAMESPACE
