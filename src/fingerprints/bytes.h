// Strings of bytes for the fingerprints that hand text to the system and back (FILE, DIRF,
// EVAR, PERL, REXP, and STRN's input line): a 0"gnirts" string popped as bytes, and bytes pushed
// as one, each byte a cell 0-255 as `~` reads it. Unlike ip_pop_string, the core's pop for `i`,
// `o` and `=`, only a 0 cell ends the string here, and a cell outside 0-255 is told apart, so
// that a name with such a cell in it can be refused rather than read as its low bytes.
#pragma once

#include <cstddef>
#include <string>

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

// Pops cells up to a 0 (or the end of the stack, where popping gives 0), keeping each cell's
// low byte in `text`. False when a cell is no byte (outside 0-255): the whole string is popped
// all the same.
bool bytes_pop(ip* p, std::string& text);
// bytes_pop for a name: false also when it is empty.
bool bytes_pop_name(ip* p, std::string& name);
// Pushes `length` bytes as a 0"gnirts" string: a 0, then the bytes from the last to the first.
void bytes_push(ip* p, const char* text, std::size_t length);

}  // namespace ZELK_CELL_NAMESPACE
