// 3DSP: vector and matrix arithmetic on singles laid out as FPSP's (floating.h). A matrix is 16
// cells of funge-space at an address taken with the storage offset: the element of row r and
// column c at the address plus (c, r), so each row of the matrix is a row of funge-space. Matrices
// act on column vectors (x, y, z, 1), and a translation sits in column 3.
#include "3DSP.h"

#include <cmath>
#include <numbers>

#include "../f98fp.h"
#include "../f98i.h"
#include "floating.h"
#include "fpi.h"

inline namespace ZELK_CELL_NAMESPACE {

void semantics_3DSP(ip* p, int flag) { semantics_letters(p, flag, _3DSP_letters, fpi_3dsp); }

namespace {

struct vector3 {
    float x, y, z;
};

// Where a matrix starts in funge-space.
using address = fpi_vector;

// Element [r][c]: row r, column c.
struct matrix {
    float at[4][4];
};

vector3 pop_vector(ip* p) {
    vector3 v;
    v.z = floating_pop_single(p);
    v.y = floating_pop_single(p);
    v.x = floating_pop_single(p);
    return v;
}

void push_vector(ip* p, vector3 v) {
    floating_push_single(p, v.x);
    floating_push_single(p, v.y);
    floating_push_single(p, v.z);
}

cell element_cell(ip* p, address a, int row, int column) {
    return fi_get_at(p, cell_add(a.x, column), cell_add(a.y, row));
}

matrix read_matrix(ip* p, address a) {
    matrix m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.at[r][c] = floating_from_cell(element_cell(p, a, r, c));
    return m;
}

// Stops at the first store that fails: under the memory limit that one has ended the run.
void write_matrix(ip* p, address a, const matrix& m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!fi_put_at(p, cell_add(a.x, c), cell_add(a.y, r), floating_to_cell(m.at[r][c])))
                return;
}

matrix identity() {
    matrix m{};
    for (int i = 0; i < 4; ++i) m.at[i][i] = 1;
    return m;
}

float dot(vector3 a, vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

vector3 scaled(vector3 v, float f) { return {v.x * f, v.y * f, v.z * f}; }

// The two-vector letters A B C M, a below b.
vector3 combined(cell letter, vector3 a, vector3 b) {
    switch (letter) {
        case 'A': return {a.x + b.x, a.y + b.y, a.z + b.z};
        case 'B': return {a.x - b.x, a.y - b.y, a.z - b.z};
        case 'C': return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
        default: return {a.x * b.x, a.y * b.y, a.z * b.z};  // M
    }
}

// `R`: the rotation by `degrees` about axis 1 (x), 2 (y) or 3 (z), right-handed.
matrix rotation(int axis, float degrees) {
    const double angle = static_cast<double>(degrees) * std::numbers::pi / 180;
    const auto c = static_cast<float>(std::cos(angle));
    const auto s = static_cast<float>(std::sin(angle));
    // The two axes the rotation turns, in the order that makes it right-handed.
    const int i = axis == 1 ? 1 : axis == 2 ? 2 : 0;
    const int j = axis == 1 ? 2 : axis == 2 ? 0 : 1;
    matrix m = identity();
    m.at[i][i] = c;
    m.at[i][j] = -s;
    m.at[j][i] = s;
    m.at[j][j] = c;
    return m;
}

// `S` and `T`.
matrix scaling(vector3 v) {
    matrix m = identity();
    m.at[0][0] = v.x;
    m.at[1][1] = v.y;
    m.at[2][2] = v.z;
    return m;
}

matrix translation(vector3 v) {
    matrix m = identity();
    m.at[0][3] = v.x;
    m.at[1][3] = v.y;
    m.at[2][3] = v.z;
    return m;
}

// `X`: m times the column (x, y, z, 1), without a divide by the fourth component.
vector3 transformed(const matrix& m, vector3 v) {
    const float column[4] = {v.x, v.y, v.z, 1};
    float out[3];
    for (int r = 0; r < 3; ++r) {
        out[r] = 0;
        for (int c = 0; c < 4; ++c) out[r] += m.at[r][c] * column[c];
    }
    return {out[0], out[1], out[2]};
}

matrix product(const matrix& left, const matrix& right) {
    matrix m{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) m.at[r][c] += left.at[r][k] * right.at[k][c];
    return m;
}

// `P`: the cells are copied as they are, whether or not they hold singles; all 16 are read
// before any is written, so the two matrices may overlap.
void copy_matrix(ip* p, address to, address from) {
    cell cells[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) cells[r][c] = element_cell(p, from, r, c);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!fi_put_at(p, cell_add(to.x, c), cell_add(to.y, r), cells[r][c])) return;
}

}  // namespace

void fpi_3dsp(ip* p) {
    switch (p->instr) {
        case 'A':
        case 'B':
        case 'C':
        case 'M': {
            const vector3 b = pop_vector(p);
            const vector3 a = pop_vector(p);
            push_vector(p, combined(p->instr, a, b));
            return;
        }
        case 'D': {
            const vector3 b = pop_vector(p);
            const vector3 a = pop_vector(p);
            floating_push_single(p, dot(a, b));
            return;
        }
        case 'L': {
            const vector3 v = pop_vector(p);
            floating_push_single(p, std::sqrt(dot(v, v)));
            return;
        }
        case 'N': {
            // A zero vector gives NaN in every component.
            const vector3 v = pop_vector(p);
            const float length = std::sqrt(dot(v, v));
            push_vector(p, {v.x / length, v.y / length, v.z / length});
            return;
        }
        case 'P': {
            const address from = fpi_pop_vector(p);
            const address to = fpi_pop_vector(p);
            copy_matrix(p, to, from);
            return;
        }
        case 'R': {
            // An axis other than 1, 2 or 3 reflects, its operands popped.
            const float degrees = floating_pop_single(p);
            const cell axis = ip_pop(p);
            const address at = fpi_pop_vector(p);
            if (axis < 1 || axis > 3)
                ip_reverse(p);
            else
                write_matrix(p, at, rotation(static_cast<int>(axis), degrees));
            return;
        }
        case 'S':
        case 'T': {
            const vector3 v = pop_vector(p);
            const address at = fpi_pop_vector(p);
            write_matrix(p, at, p->instr == 'S' ? scaling(v) : translation(v));
            return;
        }
        case 'U': {
            const vector3 v = pop_vector(p);
            push_vector(p, v);
            push_vector(p, v);
            return;
        }
        case 'V': {
            // Seen from z = 0 the point stays where it is.
            const vector3 v = pop_vector(p);
            const float divisor = v.z == 0 ? 1 : v.z;
            floating_push_single(p, v.x / divisor);
            floating_push_single(p, v.y / divisor);
            return;
        }
        case 'X': {
            const address at = fpi_pop_vector(p);
            const vector3 v = pop_vector(p);
            push_vector(p, transformed(read_matrix(p, at), v));
            return;
        }
        case 'Y': {
            // The matrix whose address is on top is the left factor.
            const address left = fpi_pop_vector(p);
            const address right = fpi_pop_vector(p);
            const address to = fpi_pop_vector(p);
            write_matrix(p, to, product(read_matrix(p, left), read_matrix(p, right)));
            return;
        }
        case 'Z': {
            const vector3 v = pop_vector(p);
            push_vector(p, scaled(v, floating_pop_single(p)));
            return;
        }
        default: ip_reverse(p); return;
    }
}

}  // namespace ZELK_CELL_NAMESPACE
