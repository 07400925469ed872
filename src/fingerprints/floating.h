// The numbers of the floating-point fingerprints in cells, and the letters FPSP and FPDP share.
// A single (FPSP, 3DSP) is its binary32 bit pattern in one cell, sign-extended from 32 bits with
// 64-bit cells so that the cell reads the same at both widths. A double (FPDP) takes two cells,
// each holding 32 bits of its binary64 pattern the same way, the most significant half on top.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

float floating_from_cell(cell c);
cell floating_to_cell(float f);

float floating_pop_single(ip* p);
void floating_push_single(ip* p, float f);
double floating_pop_double(ip* p);
void floating_push_double(ip* p, double d);

// The letters of FPSP, on singles, and of FPDP, on doubles: `p->instr` names the operation.
void floating_single(ip* p);
void floating_double(ip* p);

}  // namespace ZELK_CELL_NAMESPACE
