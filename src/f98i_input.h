// The buffered standard-input reader shared by `&`, `~` and the tracer.
#pragma once

#include <cstddef>
#include <string>

#include "cell.h"

// Standard input. At a terminal, `fi_input_discard` drops what remains of the line already
// typed and anything typed ahead; on a pipe or a file it drops nothing, so no input is lost.
void fi_input_discard();
// Where the reader takes its input from while the debugger has the terminal (zelk_debug.cpp sets
// it when standard input is the terminal): puts a line typed on the debugger's screen into
// `bytes`, at most `room` of them, and returns its length; 0 at the end of input.
inline std::size_t (*fi_input_terminal_line)(unsigned char* bytes, std::size_t room) = nullptr;
int fi_input_getc();  // next byte 0-255, or EOF
void fi_input_ungetc(int c);
// Reads a whitespace-delimited word; false at end of input before any word.
bool fi_input_word(std::string& word);
// Reads an optionally signed decimal number after optional whitespace, as "%ld" does;
// false when none is there. The value saturates at the bounds of a cell.
bool fi_input_number(cell& value);
// Skips everything up to a digit and reads the run of digits there, as `&` does; false at end
// of input before any digit. The value saturates at the largest cell.
bool fi_input_digits(cell& value);
