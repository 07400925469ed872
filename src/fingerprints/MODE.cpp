// MODE: each letter toggles one of the IP's modes (ip_mode, f98ip.h): `H` hover, `I` invert,
// `Q` queue, `S` switch. The modes are the IP's, taken by the IPs `t` splits off; loading MODE
// again leaves them as they are, and unloading it leaves them on, with no letter to turn them
// off until MODE is loaded again. The engines and the stack accessors obey them.
#include "MODE.h"

#include "../f98fp.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

int mode_of(cell letter) {
    switch (letter) {
        case 'H': return ip_hover;
        case 'I': return ip_invert;
        case 'Q': return ip_queue;
        default: return ip_switch;
    }
}

// ( → ): the letter's mode on when it was off, off when it was on.
void toggle_mode(ip* p) {
    p->modes ^= mode_of(p->instr);
    ip_note_unusual(p);
}

}  // namespace

void semantics_MODE(ip* p, int flag) { semantics_letters(p, flag, MODE_letters, toggle_mode); }

}  // namespace ZELK_CELL_NAMESPACE
