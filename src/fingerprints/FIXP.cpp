// FIXP: integer maths. A result that is no cell value (the arcsine of 2, the tangent of 90
// degrees scaled by 10000, 3 to the 40th with 32-bit cells, the square root of -1, 0 to a
// negative power) reflects; every other result is rounded to the nearest integer, halves away
// from zero, except `P`'s, which rounds toward zero.
#include "FIXP.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "../f98fp.h"

inline namespace ZELK_CELL_NAMESPACE {

void semantics_FIXP(ip* p, int flag) { semantics_letters(p, flag, FIXP_letters, fpi_fixp); }

namespace {

constexpr double scale = 10000;
constexpr double radians_per_degree = std::numbers::pi / 180;

// Pushes v, a whole number (or NaN), when it is a cell value; reflects when it is not.
void push_whole(ip* p, long double v) {
    const long double limit = std::ldexp(1.0L, bits_per_cell - 1);  // exactly 2^31 or 2^63
    if (std::isnan(v) || v >= limit || v < -limit)
        ip_reverse(p);
    else
        ip_push(p, static_cast<cell>(v));
}

// C I T: degrees * 10000 to the function's value * 10000.
double circular(cell letter, cell n) {
    const double angle = static_cast<double>(n) / scale * radians_per_degree;
    switch (letter) {
        case 'C': return std::cos(angle) * scale;
        case 'I': return std::sin(angle) * scale;
        default: return std::tan(angle) * scale;  // T
    }
}

// B J U: a value * 10000 to the inverse function's angle, degrees * 10000.
double inverse_circular(cell letter, cell n) {
    const double ratio = static_cast<double>(n) / scale;
    double angle;
    switch (letter) {
        case 'B': angle = std::acos(ratio); break;
        case 'J': angle = std::asin(ratio); break;
        default: angle = std::atan(ratio); break;  // U
    }
    return angle / radians_per_degree * scale;
}

// `Q`: the square root, rounded to the nearest integer, found exactly.
cell rounded_root(cell a) {
    const auto n = static_cast<ucell>(a);
    auto r = static_cast<ucell>(std::sqrt(static_cast<double>(n)));
    while (r > 0 && static_cast<uwide_cell>(r) * r > n) --r;
    while (static_cast<uwide_cell>(r + 1) * (r + 1) <= n) ++r;
    // (r + 1/2)^2 = r^2 + r + 1/4, so n rounds up exactly when n - r^2 > r.
    return static_cast<cell>(n - r * r > r ? r + 1 : r);
}

// `R`: a to the power b, exactly. False when the result is no cell value.
bool whole_power(cell a, cell b, cell& result) {
    if (b < 0) {
        // |a| >= 2 gives at most 1/2 in magnitude: 1/2 rounds away from zero, the rest to 0.
        if (a == 0) return false;
        if (a == 1 || a == -1) {
            result = a == -1 && (b & 1) ? -1 : 1;
        } else {
            result = b == -1 && (a == 2 || a == -2) ? a / 2 : 0;
        }
        return true;
    }
    cell power = 1, base = a;
    for (cell e = b; e > 0; e >>= 1) {
        if ((e & 1) && __builtin_mul_overflow(power, base, &power)) return false;
        // While e > 1 a higher bit of e is still to come, so this square divides the result.
        if (e > 1 && __builtin_mul_overflow(base, base, &base)) return false;
    }
    result = power;
    return true;
}

// `D`: uniform in 0 .. n - 1, the count taken as unsigned; 0 for 0.
cell random_below(cell n) {
    const auto range = static_cast<ucell>(n);
    if (range == 0) return 0;
    // rand() gives at least 15 bits; drawing 15 at a time and rejecting the top partial range
    // keeps every value equally likely.
    const ucell largest = static_cast<ucell>(-1);
    const ucell unbiased = largest - (largest % range + 1) % range;
    for (;;) {
        ucell draw = 0;
        for (int bits = 0; bits < bits_per_cell; bits += 15)
            draw = draw << 15 ^ static_cast<ucell>(std::rand() & 0x7fff);
        if (draw <= unbiased) return static_cast<cell>(draw % range);
    }
}

cell sign(cell a) { return a > 0 ? 1 : a < 0 ? -1 : 0; }

}  // namespace

void fpi_fixp(ip* p) {
    switch (p->instr) {
        case 'A':
        case 'O':
        case 'X': {
            const cell b = ip_pop(p);
            const cell a = ip_pop(p);
            ip_push(p, p->instr == 'A' ? a & b : p->instr == 'O' ? a | b : a ^ b);
            return;
        }
        case 'R': {
            const cell b = ip_pop(p);
            const cell a = ip_pop(p);
            cell result;
            if (whole_power(a, b, result))
                ip_push(p, result);
            else
                ip_reverse(p);
            return;
        }
        case 'C':
        case 'I':
        case 'T': push_whole(p, std::round(circular(p->instr, ip_pop(p)))); return;
        case 'B':
        case 'J':
        case 'U': push_whole(p, std::round(inverse_circular(p->instr, ip_pop(p)))); return;
        case 'P': {
            const long double product =
                static_cast<long double>(ip_pop(p)) * std::numbers::pi_v<long double>;
            push_whole(p, std::trunc(product));
            return;
        }
        case 'Q': {
            const cell a = ip_pop(p);
            if (a < 0)
                ip_reverse(p);
            else
                ip_push(p, rounded_root(a));
            return;
        }
        case 'D': ip_push(p, random_below(ip_pop(p))); return;
        case 'N': ip_push(p, cell_neg(ip_pop(p))); return;
        case 'S': ip_push(p, sign(ip_pop(p))); return;
        case 'V': {
            const cell a = ip_pop(p);
            ip_push(p, a < 0 ? cell_neg(a) : a);
            return;
        }
        default: ip_reverse(p); return;
    }
}

}  // namespace ZELK_CELL_NAMESPACE
