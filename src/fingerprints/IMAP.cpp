// IMAP: `M` makes executing one value (0-255) do what another does, `O` gives a value its own
// meaning back, `C` gives every value its own. The map is the IP's (ip::remapped), taken by the
// IPs `t` splits off, and stays in force when IMAP is unloaded; the engines apply it
// (f98i_unusual.h). String mode and `'` see the cells as they are.
#include "IMAP.h"

#include <cstring>

#include "../f98fp.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

bool is_octet(cell v) { return v >= 0 && v < 256; }

// Sets the remap of `from`, keeping the count of remapped values.
void set_remap(ip* p, cell from, cell to) {
    std::uint8_t& entry = p->remapped[from];
    p->remaps -= entry != 0;
    entry = static_cast<std::uint8_t>(from ^ to);
    p->remaps += entry != 0;
    ip_note_unusual(p);
}

// `C` ( → ): every value has its own meaning again.
void clear_remaps(ip* p) {
    std::memset(p->remapped, 0, sizeof p->remapped);
    p->remaps = 0;
    ip_note_unusual(p);
}

// `M` (new old → ): executing `old` does what `new` does. Either outside 0-255 reflects.
void remap(ip* p) {
    const cell old_value = ip_pop(p), new_value = ip_pop(p);
    if (!is_octet(old_value) || !is_octet(new_value)) {
        ip_reverse(p);
        return;
    }
    set_remap(p, old_value, new_value);
}

// `O` (n → ): n has its own meaning again. Outside 0-255 reflects.
void unmap(ip* p) {
    const cell value = ip_pop(p);
    if (!is_octet(value)) {
        ip_reverse(p);
        return;
    }
    set_remap(p, value, value);
}

constexpr fingerprint_letter IMAP_table[] = {
    {'C', clear_remaps},
    {'M', remap},
    {'O', unmap},
    {0, nullptr},
};

}  // namespace

void semantics_IMAP(ip* p, int flag) { semantics_table(p, flag, IMAP_table); }

}  // namespace ZELK_CELL_NAMESPACE
