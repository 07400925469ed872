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

// Pops a 0"gnirts" whole, handing keep(c) its cells from the first (the top) to the last; the 0
// cell that ends it is popped and not handed on. An empty stack ends it too.
template <typename Keep>
void fpi_pop_string(ip* p, Keep keep) {
    while (ip_stack_measure(p) > 0) {
        const cell c = ip_pop(p);
        if (c == 0) break;
        keep(c);
    }
}

// Pushes a 0"gnirts" of `count` cells, the i-th of them cell_at(i): the 0, then the cells from
// the last to the first.
template <typename CellAt>
void fpi_push_string(ip* p, std::size_t count, CellAt cell_at) {
    ip_push(p, 0);
    for (std::size_t i = count; i-- > 0;) ip_push(p, cell_at(i));
}

// A 0"gnirts" popped whole into `text`, as fpi_pop_string pops it.
inline void fpi_pop_cells(ip* p, std::vector<cell>& text) {
    text.clear();
    fpi_pop_string(p, [&](cell c) { text.push_back(c); });
}

// Pushes `count` cells from `first` as a 0"gnirts".
inline void fpi_push_cells(ip* p, const cell* first, std::size_t count) {
    fpi_push_string(p, count, [&](std::size_t i) { return first[i]; });
}

// Writes the cells to standard output at once, each as `,` writes it: its low byte.
inline void fpi_write_cells(ip* p, const std::vector<cell>& text) {
    std::string bytes(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<char>(text[i] & 0xff);
    fi_write_text(p, bytes.data(), bytes.size());
}

}  // namespace ZELK_CELL_NAMESPACE
