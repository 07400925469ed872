// Byte strings on the stack, for the fingerprints that talk to the system.
#include "bytes.h"

inline namespace ZELK_CELL_NAMESPACE {

bool bytes_pop(ip* p, std::string& text) {
    text.clear();
    bool all_bytes = true;
    for (cell c = ip_pop(p); c != 0; c = ip_pop(p)) {
        if (c < 0 || c > 255) all_bytes = false;
        text.push_back(static_cast<char>(c & 0xff));
    }
    return all_bytes;
}

bool bytes_pop_name(ip* p, std::string& name) { return bytes_pop(p, name) && !name.empty(); }

void bytes_push(ip* p, const char* text, std::size_t length) {
    ip_push(p, 0);
    for (std::size_t i = length; i-- > 0;) ip_push(p, static_cast<unsigned char>(text[i]));
}

}  // namespace ZELK_CELL_NAMESPACE
