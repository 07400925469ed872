// DIRF: directories. The working directory is the process's: a change reaches every IP and
// every later relative name, of `i` and `o` and of FILE alike.
//   C ( s -> )  makes s the working directory
//   M ( s -> )  makes the directory s, which its owner alone may read, write and search
//   R ( s -> )  removes the directory s, which must be empty
// Each reflects when it fails, and for a name that is empty or holds a cell that is no byte.
#include "DIRF.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../f98fp.h"
#include "bytes.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

template <typename Act>
void on_named_directory(ip* p, Act act) {
    std::string name;
    if (!bytes_pop_name(p, name) || act(name.c_str()) != 0) ip_reverse(p);
}

void change_directory(ip* p) {
    on_named_directory(p, [](const char* name) { return chdir(name); });
}

void make_directory(ip* p) {
    on_named_directory(p, [](const char* name) { return mkdir(name, S_IRWXU); });
}

void remove_directory(ip* p) {
    on_named_directory(p, [](const char* name) { return rmdir(name); });
}

constexpr fingerprint_letter DIRF_table[] = {
    {'C', change_directory}, {'M', make_directory}, {'R', remove_directory}, {0, nullptr}};

}  // namespace

void semantics_DIRF(ip* p, int flag) { semantics_table(p, flag, DIRF_table); }

}  // namespace ZELK_CELL_NAMESPACE
