// NULL: binds every letter to the reflect, so a program can make sure no letter does anything
// it does not expect.
#include "NULL.h"

#include "../f98fp.h"

inline namespace ZELK_CELL_NAMESPACE {

void semantics_NULL(ip* p, int flag) { semantics_letters(p, flag, NULL_letters, ip_reverse); }

}  // namespace ZELK_CELL_NAMESPACE
