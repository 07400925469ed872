// ROMA: the seven Roman-numeral letters push their values, one value per letter executed.
#include "ROMA.h"

#include "../f98fp.h"

inline namespace ZELK_CELL_NAMESPACE {

void semantics_ROMA(ip* p, int flag) { semantics_letters(p, flag, ROMA_letters, fpi_roman); }

void fpi_roman(ip* p) {
    switch (p->instr) {
        case 'I': ip_push(p, 1); break;
        case 'V': ip_push(p, 5); break;
        case 'X': ip_push(p, 10); break;
        case 'L': ip_push(p, 50); break;
        case 'C': ip_push(p, 100); break;
        case 'D': ip_push(p, 500); break;
        case 'M': ip_push(p, 1000); break;
        default: ip_reverse(p); break;
    }
}

}  // namespace ZELK_CELL_NAMESPACE
