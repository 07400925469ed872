// EVAR: the environment, the process's, so a variable one IP sets every IP sees, and so do the
// commands of `=` and the perl of PERL. (`y` reports no environment.)
//   G ( s -> s' )  the value of the variable named s; reflects when there is none, and for a
//                  name that is empty or holds '='
//   N ( -> n )     the number of variables
//   P ( s -> )     sets a variable from s, "name=value" (the value may be empty); reflects
//                  without a '=' or with no name before it
//   V ( n -> s )   variable n, counted from 0, as "name=value"; reflects for n outside 0 to N-1
// A string holding a cell that is no byte reflects.
#include "EVAR.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../f98fp.h"
#include "bytes.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

void push_text(ip* p, const char* text) { bytes_push(p, text, std::strlen(text)); }

cell variables() {
    cell n = 0;
    for (char** entry = environ; entry && *entry && n < cell_max; ++entry) ++n;
    return n;
}

void get_variable(ip* p) {
    std::string name;
    const char* value = nullptr;
    if (bytes_pop_name(p, name) && name.find('=') == std::string::npos)
        value = std::getenv(name.c_str());
    if (!value) {
        ip_reverse(p);
        return;
    }
    push_text(p, value);
}

void count_variables(ip* p) { ip_push(p, variables()); }

void put_variable(ip* p) {
    std::string setting;
    const bool read = bytes_pop(p, setting);
    const std::size_t equals = setting.find('=');
    if (!read || equals == std::string::npos || equals == 0 ||
        setenv(setting.substr(0, equals).c_str(), setting.c_str() + equals + 1, 1) != 0)
        ip_reverse(p);
}

void nth_variable(ip* p) {
    const cell n = ip_pop(p);
    if (n < 0 || n >= variables()) {
        ip_reverse(p);
        return;
    }
    push_text(p, environ[n]);
}

constexpr fingerprint_letter EVAR_table[] = {{'G', get_variable},
                                             {'N', count_variables},
                                             {'P', put_variable},
                                             {'V', nth_variable},
                                             {0, nullptr}};

}  // namespace

void semantics_EVAR(ip* p, int flag) { semantics_table(p, flag, EVAR_table); }

}  // namespace ZELK_CELL_NAMESPACE
