// The buffered standard-input reader shared by `&`, `~` and the tracer.
#pragma once

#include <string>

#include "cell.h"

inline namespace ZELK_CELL_NAMESPACE {

// Standard input. At a terminal, `fi_input_discard` drops what remains of the line already
// typed and anything typed ahead; on a pipe or a file it drops nothing, so no input is lost.
void fi_input_discard();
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

}  // namespace ZELK_CELL_NAMESPACE
