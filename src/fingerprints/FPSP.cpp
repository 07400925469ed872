// FPSP: every letter is one of the floating-point operations of floating.cpp.
#include "FPSP.h"

#include "../f98fp.h"
#include "floating.h"

inline namespace ZELK_CELL_NAMESPACE {

void semantics_FPSP(ip* p, int flag) { semantics_letters(p, flag, FPSP_letters, floating_single); }

}  // namespace ZELK_CELL_NAMESPACE
