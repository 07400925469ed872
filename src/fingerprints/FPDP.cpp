// FPDP: every letter is one of the floating-point operations of floating.cpp.
#include "FPDP.h"

#include "../f98fp.h"
#include "floating.h"

inline namespace ZELK_CELL_NAMESPACE {

void semantics_FPDP(ip* p, int flag) {
    for (const char* letter = FPDP_letters; *letter; ++letter) {
        if (flag)
            overload_semantics(p, *letter, floating_double);
        else
            restore_semantics(p, *letter);
    }
}

}  // namespace ZELK_CELL_NAMESPACE
