// NULL: binds every letter to the reflect, so a program can make sure no letter does anything
// it does not expect.
#include "NULL.h"

#include "../f98fp.h"

inline namespace ZELK_CELL_NAMESPACE {

void semantics_NULL(ip* p, int flag) {
    if (flag) {
        for (int letter = 'A'; letter <= 'Z'; ++letter) overload_semantics(p, letter, ip_reverse);
    } else {
        for (int letter = 'Z'; letter >= 'A'; --letter) restore_semantics(p, letter);
    }
}

}  // namespace ZELK_CELL_NAMESPACE
