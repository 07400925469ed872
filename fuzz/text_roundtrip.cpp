// Fuzz target: text through bfspace_fread and bfspace_fwrite. The first input byte picks the
// load and write flags (bits 0 and 1) and whether the next eight bytes give the origin (bit 2);
// the rest is the text. The text's rectangle is written out, loaded again into a fresh space at
// the same origin and written again: both writings must be the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bf98spc.h"

namespace {

// A memory stream over `size` bytes; an empty one when there are none (fmemopen needs a byte).
std::FILE* open_bytes(const void* bytes, std::size_t size) {
    static char nothing[1];
    std::FILE* in =
        size ? fmemopen(const_cast<void*>(bytes), size, "r") : fmemopen(nothing, 1, "r");
    if (!in) std::abort();
    if (!size) std::getc(in);  // at the end at once
    return in;
}

struct load_result {
    cell width, rows;
};

load_result load(bfspace* space, const void* bytes, std::size_t size, cell x0, cell y0,
                 cell flags) {
    std::FILE* in = open_bytes(bytes, size);
    load_result r{};
    if (!bfspace_fread(space, in, x0, y0, &r.width, &r.rows, flags)) std::abort();
    std::fclose(in);
    return r;
}

std::string write(bfspace* space, cell x0, cell y0, cell width, cell height, cell flags) {
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&bytes, &size);
    if (!out) std::abort();
    bfspace_fwrite(space, out, x0, y0, width, height, flags);
    std::fclose(out);
    std::string text(bytes, size);
    std::free(bytes);
    return text;
}

// Four bytes of the input as a coordinate: with 64-bit cells as its high half, so that the
// corners of the wider ring are reached too.
cell read_cell(const std::uint8_t* bytes) {
    std::uint32_t v;
    std::memcpy(&v, bytes, sizeof v);
    return static_cast<cell>(static_cast<ucell>(v) << (bits_per_cell - 32));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const cell load_flags = data[0] & 1, write_flags = (data[0] >> 1) & 1;
    cell x0 = 0, y0 = 0;
    std::size_t skip = 1;
    if (data[0] & 4) {
        if (size < 9) return 0;
        x0 = read_cell(data + 1);
        y0 = read_cell(data + 5);
        skip = 9;
    }
    const std::uint8_t* text = data + skip;
    const std::size_t text_size = size - skip;

    memory_budget budget;  // no limit
    bfspace* first = bfspace_alloc(&budget);
    const load_result loaded = load(first, text, text_size, x0, y0, load_flags);
    if (loaded.rows < 1 || loaded.width < 0) std::abort();
    if (load_flags && loaded.rows != 1) std::abort();
    const std::string written = write(first, x0, y0, loaded.width, loaded.rows, write_flags);
    if (!write_flags && written.size() != static_cast<std::size_t>(loaded.width + 1) *
                                              static_cast<std::size_t>(loaded.rows))
        std::abort();

    // Loaded again the way the text first came in: a binary load takes the line feeds that end
    // the rows as cells beyond the width, so only one row is compared.
    bfspace* second = bfspace_alloc(&budget);
    load(second, written.data(), written.size(), x0, y0, load_flags);
    const std::string again = write(second, x0, y0, loaded.width, loaded.rows, write_flags);
    if (again != written) std::abort();
    bfspace_free(first);
    bfspace_free(second);
    return 0;
}
