// Byte strings on the stack, for the fingerprints that talk to the system.
#include "bytes.h"

#include "fpi.h"

inline namespace ZELK_CELL_NAMESPACE {

bool bytes_pop(ip* p, std::string& text) {
    text.clear();
    bool all_bytes = true;
    fpi_pop_string(p, [&](cell c) {
        if (c < 0 || c > 255) all_bytes = false;
        text.push_back(static_cast<char>(c & 0xff));
    });
    return all_bytes;
}

bool bytes_pop_name(ip* p, std::string& name) { return bytes_pop(p, name) && !name.empty(); }

void bytes_push(ip* p, const char* text, std::size_t length) {
    fpi_push_string(p, length, [&](std::size_t i) { return static_cast<unsigned char>(text[i]); });
}

}  // namespace ZELK_CELL_NAMESPACE
