// The instruction handlers and the two dispatch tables through which the run loop reaches
// them, plus the standard-input reader that `&`, `~` and the tracer share.
#pragma once

#include <array>
#include <cstdio>
#include <string>

#include "f98ip.h"

// Entry i serves the character 32 + i. `instable` is the Funge-98 table; fingerprints rebind
// its letters A-Z while loaded. `b93instable` serves -93 mode and never changes.
inline constexpr int instable_size = 96;
extern std::array<instruction_fn, instable_size> instable;
extern const std::array<instruction_fn, instable_size> b93instable;

// How `i`, `o` and `=` reach the system: opening a named file, and running a command through the
// shell. By default fopen and system; a harness that must not touch files or run commands (the
// fuzz targets) puts functions here that refuse.
struct platform_hooks {
    std::FILE* (*open_file)(const char* name, const char* mode);
    int (*run_command)(const char* command);
};
extern platform_hooks platform;

// Reflects, with a warning under -w: cells outside 32-126, unbound letters, unassigned entries.
void fi_unimp(ip* p);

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
