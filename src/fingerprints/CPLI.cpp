// CPLI: complex integers. The parts wrap modulo 2^bits as the core's arithmetic does; `D` and
// `V` work at twice the cell's width (wide_cell), so that only their final results wrap.
#include "CPLI.h"

#include <charconv>
#include <cmath>

#include "../f98fp.h"
#include "../f98i.h"

inline namespace ZELK_CELL_NAMESPACE {

void semantics_CPLI(ip* p, int flag) { semantics_letters(p, flag, CPLI_letters, fpi_cpli); }

namespace {

struct complex {
    cell re, im;
};

complex pop_complex(ip* p) {
    complex z;
    z.im = ip_pop(p);
    z.re = ip_pop(p);
    return z;
}

void push_complex(ip* p, complex z) {
    ip_push(p, z.re);
    ip_push(p, z.im);
}

// n / d rounded toward zero, for 0 < d <= 2^(2 * bits - 1), wrapped to a cell.
cell divided(wide_cell n, uwide_cell d) {
    const auto bits = static_cast<uwide_cell>(n);
    const uwide_cell q = (n < 0 ? uwide_cell{0} - bits : bits) / d;
    return static_cast<cell>(static_cast<ucell>(n < 0 ? uwide_cell{0} - q : q));
}

// |z|^2, at most 2^(2 * bits - 1): the square of the smallest cell, twice.
uwide_cell norm(complex z) {
    return static_cast<uwide_cell>(wide_cell{z.re} * z.re) +
           static_cast<uwide_cell>(wide_cell{z.im} * z.im);
}

// a / b = a * conj(b) / |b|^2, each part rounded toward zero; a divisor of 0 gives 0, as `/` does.
// The products fit in a wide_cell, and so do their sums but one: when all four parts are the
// smallest cell the real numerator is 2^(2 * bits - 1), which equals |b|^2.
complex quotient(complex a, complex b) {
    const uwide_cell k = norm(b);
    if (k == 0) return {0, 0};
    const wide_cell im_numerator = wide_cell{a.im} * b.re - wide_cell{a.re} * b.im;
    wide_cell re_numerator;
    if (__builtin_add_overflow(wide_cell{a.re} * b.re, wide_cell{a.im} * b.im, &re_numerator))
        return {1, divided(im_numerator, k)};
    return {divided(re_numerator, k), divided(im_numerator, k)};
}

complex combined(cell letter, complex a, complex b) {
    switch (letter) {
        case 'A': return {cell_add(a.re, b.re), cell_add(a.im, b.im)};
        case 'S': return {cell_sub(a.re, b.re), cell_sub(a.im, b.im)};
        case 'M':
            return {cell_sub(cell_mul(a.re, b.re), cell_mul(a.im, b.im)),
                    cell_add(cell_mul(a.re, b.im), cell_mul(a.im, b.re))};
        default: return quotient(a, b);  // D
    }
}

// `V`: the magnitude rounded down, found exactly.
cell magnitude(complex z) {
    const uwide_cell n = norm(z);
    auto r = static_cast<uwide_cell>(std::sqrt(static_cast<long double>(n)));
    while (r > 0 && r * r > n) --r;
    while ((r + 1) * (r + 1) <= n) ++r;
    return static_cast<cell>(static_cast<ucell>(r));
}

// `O`: the real part, then the imaginary part with its sign, then `i` and a space: "3+4i ",
// "3-4i ", "3+0i ".
void print_complex(ip* p, complex z) {
    char text[64];
    char* end = std::to_chars(text, text + 24, z.re).ptr;
    if (z.im >= 0) *end++ = '+';
    end = std::to_chars(end, end + 24, z.im).ptr;
    *end++ = 'i';
    *end++ = ' ';
    fi_write_text(p, text, static_cast<std::size_t>(end - text));
}

}  // namespace

void fpi_cpli(ip* p) {
    switch (p->instr) {
        case 'A':
        case 'S':
        case 'M':
        case 'D': {
            const complex b = pop_complex(p);
            const complex a = pop_complex(p);
            push_complex(p, combined(p->instr, a, b));
            return;
        }
        case 'O': print_complex(p, pop_complex(p)); return;
        case 'V': ip_push(p, magnitude(pop_complex(p))); return;
        default: ip_reverse(p); return;
    }
}

}  // namespace ZELK_CELL_NAMESPACE
