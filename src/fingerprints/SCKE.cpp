// SCKE: what SOCK lacks, on SOCK's handles and addresses (sockets.h).
//   H ( s -> addr )   the IPv4 address of a dotted address or of a host name in the hosts file
//                     (/etc/hosts; localhost is 127.0.0.1 even when the file lacks it); reflects
//                     for an empty text or a name the file does not list. Names are never asked
//                     of a name server, so that H never waits on the network
//   P ( sk -> flag )  1 when R (or A) on the socket would not wait: data has come, or the peer has
//                     hung up, or a connection is waiting; 0 when it would
#include "SCKE.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "../f98fp.h"
#include "../run_record.h"
#include "sockets.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

bool same_name(const std::string& a, const char* b) {
    return std::equal(a.begin(), a.end(), b, b + std::strlen(b), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// The hosts file's IPv4 address for the name: each line an address and its names, `#` beginning
// a comment.
bool look_up_in_hosts_file(ip* p, const std::string& name, in_addr& address) {
    std::FILE* hosts = p->run->platform.open_file("/etc/hosts", "r");
    if (!hosts) return false;
    bool found = false;
    char line[1024];
    while (!found && std::fgets(line, sizeof line, hosts)) {
        line[std::strcspn(line, "#\n")] = 0;
        char* rest = nullptr;
        const char* first = strtok_r(line, " \t\r", &rest);
        in_addr listed{};
        if (!first || ::inet_pton(AF_INET, first, &listed) != 1) continue;
        while (const char* alias = strtok_r(nullptr, " \t\r", &rest))
            if (same_name(name, alias)) {
                address = listed;
                found = true;
                break;
            }
    }
    std::fclose(hosts);
    return found;
}

bool look_up_host(ip* p, const std::string& name, in_addr& address) {
    if (::inet_pton(AF_INET, name.c_str(), &address) == 1) return true;
    if (look_up_in_hosts_file(p, name, address)) return true;
    if (!same_name(name, "localhost")) return false;
    address.s_addr = htonl(INADDR_LOOPBACK);
    return true;
}

void scke_host(ip* p) {
    std::string name;
    ip_pop_string(p, name);
    in_addr address{};
    if (name.empty() || !look_up_host(p, name, address)) return ip_reverse(p);
    ip_push(p, socket_address_cell(address));
}

void scke_poll(ip* p) {
    const socket_row* row = socket_named(p, ip_pop(p));
    if (!row) return ip_reverse(p);
    pollfd watched{row->fd, POLLIN, 0};
    const bool waiting = ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLIN | POLLHUP));
    ip_push(p, waiting ? 1 : 0);
}

constexpr fingerprint_letter SCKE_table[] = {
    {'H', scke_host},
    {'P', scke_poll},
    {0, nullptr},
};

}  // namespace

void semantics_SCKE(ip* p, int flag) { semantics_table(p, flag, SCKE_table); }

}  // namespace ZELK_CELL_NAMESPACE
