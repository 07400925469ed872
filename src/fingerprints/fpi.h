// What the fingerprint modules share: the vectors and strings their letters pop and push.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "../cell.h"
#include "../f98i.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

struct fpi_vector {
    cell x, y;
};

// A vector on the stack: x pushed first, y on top.
inline fpi_vector fpi_pop_vector(ip* p) {
    const cell y = ip_pop(p);
    return {ip_pop(p), y};
}

inline void fpi_push_vector(ip* p, fpi_vector v) {
    ip_push(p, v.x);
    ip_push(p, v.y);
}

// The vector plus the IP's storage offset.
inline fpi_vector fpi_offset(const ip* p, fpi_vector v) {
    return {cell_add(v.x, p->offx), cell_add(v.y, p->offy)};
}

// `v` plus `times` steps of `delta`, wrapping as cells do.
inline fpi_vector fpi_stepped(fpi_vector v, fpi_vector delta, cell times) {
    return {cell_add(v.x, cell_mul(delta.x, times)), cell_add(v.y, cell_mul(delta.y, times))};
}

// A 0"gnirts" popped whole: its cells from the first (the top) to the last, without the 0 cell
// that ends it. An empty stack ends it too.
inline void fpi_pop_cells(ip* p, std::vector<cell>& text) {
    text.clear();
    while (ip_stack_measure(p) > 0) {
        const cell c = ip_pop(p);
        if (c == 0) break;
        text.push_back(c);
    }
}

// Pushes `text` as a 0"gnirts": the 0, then the cells from the last to the first.
inline void fpi_push_cells(ip* p, const cell* first, std::size_t count) {
    ip_push(p, 0);
    for (std::size_t i = count; i-- > 0;) ip_push(p, first[i]);
}

// Writes the cells to standard output at once, each as `,` writes it: its low byte.
inline void fpi_write_cells(ip* p, const std::vector<cell>& text) {
    std::string bytes(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<char>(text[i] & 0xff);
    fi_write_text(p, bytes.data(), bytes.size());
}

}  // namespace ZELK_CELL_NAMESPACE
