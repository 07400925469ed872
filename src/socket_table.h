// The sockets of a run (SOCK and SCKE): one table for all the IPs, in the run's record, so that a
// socket one IP made serves every other. A program names a socket by its handle, its row's index
// plus 1, never by the system's descriptor, so that no handle reaches standard input or output.
// The table closes whatever is still open when the run's record goes.
#pragma once

#include <unistd.h>

#include <utility>
#include <vector>

struct socket_row {
    int fd = -1;              // -1: closed, the row free for the next socket
    bool datagrams = false;   // SOCK_DGRAM rather than SOCK_STREAM
    bool connecting = false;  // a connect is under way, to be finished by a later C
};

struct socket_table {
    std::vector<socket_row> rows;

    socket_table() = default;
    socket_table(const socket_table&) = delete;
    socket_table& operator=(const socket_table&) = delete;
    // A moved record takes the sockets along, and the one it leaves has none.
    socket_table(socket_table&& from) noexcept : rows(std::move(from.rows)) { from.rows.clear(); }
    socket_table& operator=(socket_table&& from) noexcept {
        if (this != &from) {
            close_all();
            rows = std::move(from.rows);
            from.rows.clear();
        }
        return *this;
    }
    ~socket_table() { close_all(); }

    void close_all() {
        for (const socket_row& row : rows)
            if (row.fd >= 0) ::close(row.fd);
        rows.clear();
    }
};
