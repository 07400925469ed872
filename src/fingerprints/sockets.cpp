/*
 * Maps handle and address cells to open sockets and IPv4 addresses, and bounds each wait on a
 * descriptor. A wait that ends with nothing ready is repeated by stepping the IP back, not by
 * looping here.
 */
#include "sockets.h"

#include <poll.h>

#include <cstdint>
#include <cstring>

#include "../run_record.h"

inline namespace ZELK_CELL_NAMESPACE {

// A lone IP has nothing else to do while it waits; with others, each wait is brief, so that they
// go on almost as fast as they would without it.
static constexpr int lone_wait_ms = 20;
static constexpr int shared_wait_ms = 1;

socket_row* socket_named(ip* p, cell handle) {
    std::vector<socket_row>& rows = p->run->sockets.rows;
    // Handle 0 must fail here, or the index below would wrap; with two rows only 1 and 2 pass.
    if (handle < 1 || static_cast<ucell>(handle) > rows.size()) return nullptr;
    socket_row& row = rows[static_cast<std::size_t>(handle) - 1];
    // The pointer is into the vector, so adding a row can leave it dangling.
    return row.fd >= 0 ? &row : nullptr;
}

cell socket_address_cell(in_addr address) {
    unsigned char bytes[4];
    std::memcpy(bytes, &address.s_addr, sizeof bytes);
    const std::uint32_t bits =
        static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
        static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return static_cast<cell>(static_cast<std::int32_t>(bits));
}

bool socket_address_of(cell c, in_addr& address) {
    const auto wide = static_cast<std::int64_t>(c);
    // Both -1 and 4294967295 pass, and the cast below turns either into 0xFFFFFFFF.
    if (wide < INT32_MIN || wide > static_cast<std::int64_t>(UINT32_MAX)) return false;
    const auto bits = static_cast<std::uint32_t>(wide);
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(bits & 0xff),
        static_cast<unsigned char>((bits >> 8) & 0xff),
        static_cast<unsigned char>((bits >> 16) & 0xff),
        static_cast<unsigned char>((bits >> 24) & 0xff),
    };
    std::memcpy(&address.s_addr, bytes, sizeof bytes);
    return true;
}

bool socket_ready(ip* p, int fd, short events) {
    pollfd watched{fd, events, 0};
    const int wait_ms = p->run->ips.empty() ? lone_wait_ms : shared_wait_ms;
    // A timeout (0) and a failed poll (-1, as when a signal interrupts it) both count as not
    // ready.
    return ::poll(&watched, 1, wait_ms) > 0 && watched.revents != 0;
}

void socket_try_again(ip* p) {
    p->x = cell_sub(p->x, p->dx);
    p->y = cell_sub(p->y, p->dy);
}

}  // namespace ZELK_CELL_NAMESPACE
