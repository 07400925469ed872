// The floating-point letters, written once for both precisions: FPSP runs them on singles and
// FPDP on doubles, each popping and pushing its numbers in its own layout (floating.h). Every
// result is the IEEE one: a division by zero gives an infinity, a square root of a negative number
// NaN, and nothing reflects but `I` on NaN.
#include "floating.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../f98i.h"

inline namespace ZELK_CELL_NAMESPACE {

// 32 bits of a bit pattern as a cell, sign-extended from bit 31, and back.
static cell half_to_cell(std::uint32_t bits) {
    return static_cast<cell>(static_cast<std::int32_t>(bits));
}
static std::uint32_t half_from_cell(cell c) {
    return static_cast<std::uint32_t>(static_cast<ucell>(c));
}

float floating_from_cell(cell c) { return std::bit_cast<float>(half_from_cell(c)); }
cell floating_to_cell(float f) { return half_to_cell(std::bit_cast<std::uint32_t>(f)); }

float floating_pop_single(ip* p) { return floating_from_cell(ip_pop(p)); }
void floating_push_single(ip* p, float f) { ip_push(p, floating_to_cell(f)); }

double floating_pop_double(ip* p) {
    const std::uint64_t high = half_from_cell(ip_pop(p));
    const std::uint64_t low = half_from_cell(ip_pop(p));
    return std::bit_cast<double>(high << 32 | low);
}

void floating_push_double(ip* p, double d) {
    const auto bits = std::bit_cast<std::uint64_t>(d);
    ip_push(p, half_to_cell(static_cast<std::uint32_t>(bits)));
    ip_push(p, half_to_cell(static_cast<std::uint32_t>(bits >> 32)));
}

namespace {

struct single_precision {
    using number = float;
    static float pop(ip* p) { return floating_pop_single(p); }
    static void push(ip* p, float f) { floating_push_single(p, f); }
    static float parse(const char* text) { return std::strtof(text, nullptr); }
};

struct double_precision {
    using number = double;
    static double pop(ip* p) { return floating_pop_double(p); }
    static void push(ip* p, double d) { floating_push_double(p, d); }
    static double parse(const char* text) { return std::strtod(text, nullptr); }
};

// A S M D Y, on a (below) and b (on top).
template <typename T>
T binary(cell letter, T a, T b) {
    switch (letter) {
        case 'A': return a + b;
        case 'S': return a - b;
        case 'M': return a * b;
        case 'D': return a / b;
        default: return std::pow(a, b);  // Y
    }
}

// The letters of one operand; angles are in radians.
template <typename T>
T unary(cell letter, T a) {
    switch (letter) {
        case 'B': return std::sin(a);
        case 'C': return std::cos(a);
        case 'T': return std::tan(a);
        case 'E': return std::asin(a);
        case 'H': return std::acos(a);
        case 'G': return std::atan(a);
        case 'K': return std::log(a);
        case 'L': return std::log10(a);
        case 'X': return std::exp(a);
        case 'Q': return std::sqrt(a);
        case 'V': return std::fabs(a);
        default: return -a;  // N
    }
}

// `I`: toward zero, saturating at the ends of the cell's range; NaN, which is no number, reflects.
void push_integer(ip* p, double v) {
    if (std::isnan(v)) {
        ip_reverse(p);
        return;
    }
    const double limit = std::ldexp(1.0, bits_per_cell - 1);  // 2^31 or 2^63, exactly
    if (v >= limit)
        ip_push(p, cell_max);
    else if (v < -limit)
        ip_push(p, cell_min);
    else
        ip_push(p, static_cast<cell>(v));
}

// `P`: six decimals and a space, as C's %f gives them; every NaN prints as "nan".
void print(ip* p, double v) {
    char text[400];  // the largest double has 309 digits before the point
    const int length = std::isnan(v) ? std::snprintf(text, sizeof text, "nan ")
                                     : std::snprintf(text, sizeof text, "%f ", v);
    fi_write_text(p, text, static_cast<std::size_t>(length));
}

template <typename Precision>
void run_letter(ip* p) {
    using T = typename Precision::number;
    switch (p->instr) {
        case 'A':
        case 'S':
        case 'M':
        case 'D':
        case 'Y': {
            const T b = Precision::pop(p);
            const T a = Precision::pop(p);
            Precision::push(p, binary(p->instr, a, b));
            return;
        }
        case 'F': Precision::push(p, static_cast<T>(ip_pop(p))); return;
        case 'I': push_integer(p, Precision::pop(p)); return;
        case 'R': {
            // The leading number of the text, as C's strtod reads it; 0 when there is none.
            std::string text;
            ip_pop_string(p, text);
            Precision::push(p, Precision::parse(text.c_str()));
            return;
        }
        case 'P': print(p, Precision::pop(p)); return;
        default: Precision::push(p, unary(p->instr, Precision::pop(p))); return;
    }
}

}  // namespace

void floating_single(ip* p) { run_letter<single_precision>(p); }
void floating_double(ip* p) { run_letter<double_precision>(p); }

}  // namespace ZELK_CELL_NAMESPACE
