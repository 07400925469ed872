// FPSP: every letter is one of the floating-point operations of floating.cpp.
#include "FPSP.h"

#include "../f98fp.h"
#include "floating.h"

inline namespace ZELK_CELL_NAMESPACE {

void semantics_FPSP(ip* p, int flag) {
    for (const char* letter = FPSP_letters; *letter; ++letter) {
        if (flag)
            overload_semantics(p, *letter, floating_single);
        else
            restore_semantics(p, *letter);
    }
}

}  // namespace ZELK_CELL_NAMESPACE
