// The buffered standard-input reader shared by `&`, `~` and the tracer: one for each run, in its
// record (run_record.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cell.h"

inline namespace ZELK_CELL_NAMESPACE {

struct fi_input {
    unsigned char bytes[4096];
    std::size_t pos = 0, len = 0;
    int pushed = EOF;  // one byte put back, read before the buffer
    int tty = -1;      // whether standard input is a terminal; -1 until asked
    // Where the reader takes its bytes from when set, in place of reading standard input: the
    // debugger (zelk_debug.cpp) sets it, to record the input and to ask for typed lines on its
    // screen. Puts at most `room` bytes into `bytes` and returns how many; 0 at the end of input.
    std::size_t (*source)(unsigned char* bytes, std::size_t room) = nullptr;
    // When set, every byte read is kept there, and the reader hands out the kept bytes from
    // `replayed` on before it reads more: TRDS's replay of a run reads its input again. Once
    // more than `keep_at_most` bytes would be kept, the reader keeps none and unsets `kept`.
    std::string* kept = nullptr;
    std::size_t replayed = 0;
    std::size_t keep_at_most = SIZE_MAX;
};

// Standard input. At a terminal, `fi_input_discard` drops what remains of the line already
// typed and anything typed ahead; on a pipe or a file it drops nothing, so no input is lost.
void fi_input_discard(fi_input* in);
int fi_input_getc(fi_input* in);  // next byte 0-255, or EOF
void fi_input_ungetc(fi_input* in, int c);
// Reads a whitespace-delimited word; false at end of input before any word.
bool fi_input_word(fi_input* in, std::string& word);
// Reads an optionally signed decimal number after optional whitespace, as "%ld" does;
// false when none is there. The value saturates at the bounds of a cell.
bool fi_input_number(fi_input* in, cell& value);
// Skips everything up to a digit and reads the run of digits there, as `&` does; false at end
// of input before any digit. The value saturates at the largest cell.
bool fi_input_digits(fi_input* in, cell& value);

// What the reader holds and has not handed out yet (the bytes buffered and the one put back), for
// the debugger's step back to take and give back.
struct fi_input_held {
    std::string buffered;
    int pushed;
};
fi_input_held fi_input_hold(const fi_input* in);
void fi_input_give_back(fi_input* in, const fi_input_held& held);

}  // namespace ZELK_CELL_NAMESPACE
