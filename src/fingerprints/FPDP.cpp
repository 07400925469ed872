// FPDP: every letter is one of the floating-point operations of floating.cpp.
#include "FPDP.h"

#include "../f98fp.h"
#include "floating.h"

inline namespace ZELK_CELL_NAMESPACE {

void semantics_FPDP(ip* p, int flag) { semantics_letters(p, flag, FPDP_letters, floating_double); }

}  // namespace ZELK_CELL_NAMESPACE
