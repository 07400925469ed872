// SOCK: IPv4 sockets, named by handles into the run's table (socket_table.h). Every socket is
// non-blocking: a letter whose call would block waits a short slice (socket_ready) and, still not
// ready, puts its arguments back and runs again on the next tick. Every failure reflects, with
// the arguments consumed and nothing pushed.
//   A ( sk -> port addr sk2 )   accepts a connection: the peer's port and address, the new socket
//   B ( sk ct port addr -> )    binds to the address and port; ct is 2 (AF_INET)
//   C ( sk ct port addr -> )    connects to the address and port; ct is 2 (AF_INET)
//   I ( s -> addr )             the address of a dotted IPv4 text
//   K ( sk -> )                 closes the socket; its handle is free for a later S or A
//   L ( n sk -> )               listens, with a backlog of n (at least 0)
//   O ( n o sk -> )             sets option o to n: 1 SO_DEBUG, 2 SO_REUSEADDR, 3 SO_KEEPALIVE,
//                               4 SO_DONTROUTE, 5 SO_BROADCAST, 6 SO_OOBINLINE
//   R ( V len sk -> n )         receives up to len bytes into the cells at V along +x (with the
//                               storage offset), each 0-255; n the count. A stream whose peer has
//                               hung up reflects
//   S ( pf typ pro -> sk )      a new socket: pf 2 (PF_INET); typ 1 datagrams, 2 a stream; pro
//                               1 TCP, 2 UDP, as the type needs
//   W ( V len sk -> n )         sends len bytes, the low 8 bits of the cells at V along +x (with
//                               the storage offset); n the count the system took
// The Unix family's codes (1) reflect. Addresses are cells as socket_address_cell makes them;
// ports are plain numbers 0-65535. R and W move at most 65536 bytes at a time, in a buffer the
// memory limit counts.
#include "SOCK.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "../f98fp.h"
#include "../f98i.h"
#include "../run_record.h"
#include "fpi.h"
#include "sockets.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

constexpr cell inet_code = 2;  // ct and pf: AF_INET, PF_INET
constexpr std::size_t most_sockets = 4096;
constexpr cell most_bytes_at_once = 65536;

#ifdef MSG_NOSIGNAL
constexpr int send_flags = MSG_NOSIGNAL;
#else
constexpr int send_flags = 0;  // SO_NOSIGPIPE, set on every socket, keeps SIGPIPE away
#endif

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Non-blocking, closed on exec, and never raising SIGPIPE.
bool prepare_descriptor(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) return false;
#ifdef SO_NOSIGPIPE
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) < 0) return false;
#endif
    return true;
}

// The handle of a new row for the descriptor, or 0 when the table is full (the descriptor is
// then closed).
cell keep_socket(ip* p, int fd, bool datagrams) {
    std::vector<socket_row>& rows = p->run->sockets.rows;
    auto free_row =
        std::find_if(rows.begin(), rows.end(), [](const socket_row& row) { return row.fd < 0; });
    if (free_row == rows.end()) {
        if (rows.size() >= most_sockets) {
            ::close(fd);
            return 0;
        }
        rows.emplace_back();
        free_row = rows.end() - 1;
    }
    *free_row = socket_row{fd, datagrams, false};
    return static_cast<cell>(free_row - rows.begin() + 1);
}

struct endpoint {
    socket_row* row;
    sockaddr_in address;
};

// Pops sk ct port addr; false (popped all the same) when any of them is no good.
bool pop_endpoint(ip* p, endpoint& to) {
    const cell addr = ip_pop(p);
    const cell port = ip_pop(p);
    const cell family = ip_pop(p);
    to.row = socket_named(p, ip_pop(p));
    to.address = sockaddr_in{};
    to.address.sin_family = AF_INET;
    to.address.sin_port = htons(static_cast<std::uint16_t>(port & 0xffff));
    return to.row && family == inet_code && port >= 0 && port <= 65535 &&
           socket_address_of(addr, to.address.sin_addr);
}

void push_endpoint_back(ip* p, const endpoint& to, cell handle) {
    ip_push(p, handle);
    ip_push(p, inet_code);
    ip_push(p, static_cast<cell>(ntohs(to.address.sin_port)));
    ip_push(p, socket_address_cell(to.address.sin_addr));
}

cell handle_of(ip* p, const socket_row* row) {
    return static_cast<cell>(row - p->run->sockets.rows.data() + 1);
}

void sock_accept(ip* p) {
    const cell handle = ip_pop(p);
    socket_row* row = socket_named(p, handle);
    if (!row) return ip_reverse(p);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept(row->fd, reinterpret_cast<sockaddr*>(&peer), &length);
    if (fd < 0 && (would_block(errno) || errno == ECONNABORTED) &&
        socket_ready(p, row->fd, POLLIN)) {
        length = sizeof peer;
        fd = ::accept(row->fd, reinterpret_cast<sockaddr*>(&peer), &length);
    }
    if (fd < 0) {
        if (!would_block(errno) && errno != ECONNABORTED) return ip_reverse(p);
        ip_push(p, handle);
        return socket_try_again(p);
    }
    if (!prepare_descriptor(fd)) {
        ::close(fd);
        return ip_reverse(p);
    }
    const cell accepted = keep_socket(p, fd, false);
    if (!accepted) return ip_reverse(p);
    ip_push(p, static_cast<cell>(ntohs(peer.sin_port)));
    ip_push(p, socket_address_cell(peer.sin_addr));
    ip_push(p, accepted);
}

void sock_bind(ip* p) {
    endpoint at{};
    if (!pop_endpoint(p, at)) return ip_reverse(p);
    if (::bind(at.row->fd, reinterpret_cast<const sockaddr*>(&at.address), sizeof at.address) < 0)
        ip_reverse(p);
}

// Whether the connect under way has ended, after a short wait; `failed` says how it ended.
bool connect_ended(ip* p, socket_row* row, bool& failed) {
    if (!socket_ready(p, row->fd, POLLOUT)) return false;
    int error = 0;
    socklen_t length = sizeof error;
    failed = ::getsockopt(row->fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0 || error != 0;
    row->connecting = false;
    return true;
}

// A connect that cannot end at once goes on in the system while the IP waits in ticks: each C
// on the socket after that waits for it, whatever address it names.
void sock_connect(ip* p) {
    endpoint to{};
    if (!pop_endpoint(p, to)) return ip_reverse(p);
    if (!to.row->connecting) {
        if (::connect(to.row->fd, reinterpret_cast<const sockaddr*>(&to.address),
                      sizeof to.address) == 0)
            return;
        if (errno != EINPROGRESS && errno != EINTR) return ip_reverse(p);
        to.row->connecting = true;
    }
    bool failed = false;
    if (connect_ended(p, to.row, failed)) {
        if (failed) ip_reverse(p);
        return;
    }
    push_endpoint_back(p, to, handle_of(p, to.row));
    socket_try_again(p);
}

void sock_address(ip* p) {
    std::string text;
    ip_pop_string(p, text);
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return ip_reverse(p);
    ip_push(p, socket_address_cell(address));
}

void sock_close(ip* p) {
    socket_row* row = socket_named(p, ip_pop(p));
    if (!row) return ip_reverse(p);
    ::close(row->fd);
    *row = socket_row{};
}

void sock_listen(ip* p) {
    socket_row* row = socket_named(p, ip_pop(p));
    const cell backlog = ip_pop(p);
    if (!row || backlog < 0) return ip_reverse(p);
    if (::listen(row->fd, static_cast<int>(std::min<cell>(backlog, SOMAXCONN))) < 0) ip_reverse(p);
}

int option_name(cell code) {
    switch (code) {
        case 1: return SO_DEBUG;
        case 2: return SO_REUSEADDR;
        case 3: return SO_KEEPALIVE;
        case 4: return SO_DONTROUTE;
        case 5: return SO_BROADCAST;
        case 6: return SO_OOBINLINE;
        default: return -1;
    }
}

void sock_option(ip* p) {
    socket_row* row = socket_named(p, ip_pop(p));
    const int name = option_name(ip_pop(p));
    const cell value = ip_pop(p);
    if (!row || name < 0 || value < INT_MIN || value > INT_MAX) return ip_reverse(p);
    const int setting = static_cast<int>(value);
    if (::setsockopt(row->fd, SOL_SOCKET, name, &setting, sizeof setting) < 0) ip_reverse(p);
}

// R's and W's arguments: the socket, how many bytes, and where in funge-space.
struct transfer {
    cell handle;
    socket_row* row;
    cell length;
    fpi_vector at;
};

// Pops V len sk; false when the socket or the length is no good.
bool pop_transfer(ip* p, transfer& t) {
    t.handle = ip_pop(p);
    t.row = socket_named(p, t.handle);
    t.length = ip_pop(p);
    t.at = fpi_pop_vector(p);
    return t.row && t.length >= 0;
}

void push_transfer_back(ip* p, const transfer& t) {
    fpi_push_vector(p, t.at);
    ip_push(p, t.length);
    ip_push(p, t.handle);
}

// A buffer of R or W, counted in the run's memory budget while it is held: as many bytes as the
// letter asked for, at most most_bytes_at_once, and fewer when the budget has less room.
class counted_buffer {
public:
    counted_buffer(memory_budget* budget, cell wanted)
        : budget_(budget),
          size_(std::min<std::size_t>(
              static_cast<std::size_t>(std::min(wanted, most_bytes_at_once)), mem_room(budget))) {
        mem_take(budget_, size_);
        bytes_.resize(size_);
    }
    counted_buffer(const counted_buffer&) = delete;
    counted_buffer& operator=(const counted_buffer&) = delete;
    ~counted_buffer() { mem_give_back(budget_, size_); }
    char* data() { return bytes_.data(); }
    std::size_t size() const { return size_; }

private:
    memory_budget* budget_;
    std::size_t size_;
    std::vector<char> bytes_;
};

// A buffer that the memory limit left no room for halts the IP, as a store beyond it does.
bool buffer_refused(ip* p, const counted_buffer& buffer) {
    if (buffer.size() > 0) return false;
    p->run->memory.reached = true;
    ip_stop_at_memory_limit(p);
    return true;
}

void sock_receive(ip* p) {
    transfer t{};
    if (!pop_transfer(p, t)) return ip_reverse(p);
    if (t.length == 0) return void(ip_push(p, 0));
    counted_buffer buffer(&p->run->memory, t.length);
    if (buffer_refused(p, buffer)) return;
    ssize_t got = ::recv(t.row->fd, buffer.data(), buffer.size(), 0);
    if (got < 0 && would_block(errno) && socket_ready(p, t.row->fd, POLLIN))
        got = ::recv(t.row->fd, buffer.data(), buffer.size(), 0);
    if (got < 0 && would_block(errno)) {
        push_transfer_back(p, t);
        return socket_try_again(p);
    }
    if (got < 0 || (got == 0 && !t.row->datagrams)) return ip_reverse(p);
    for (ssize_t i = 0; i < got; ++i) {
        const auto byte = static_cast<unsigned char>(buffer.data()[i]);
        if (!fi_put_at(p, cell_add(t.at.x, static_cast<cell>(i)), t.at.y, byte)) return;
    }
    ip_push(p, static_cast<cell>(got));
}

void sock_send(ip* p) {
    transfer t{};
    if (!pop_transfer(p, t)) return ip_reverse(p);
    if (t.length == 0) return void(ip_push(p, 0));
    counted_buffer buffer(&p->run->memory, t.length);
    if (buffer_refused(p, buffer)) return;
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer.data()[i] =
            static_cast<char>(fi_get_at(p, cell_add(t.at.x, static_cast<cell>(i)), t.at.y) & 0xff);
    ssize_t sent = ::send(t.row->fd, buffer.data(), buffer.size(), send_flags);
    if (sent < 0 && would_block(errno) && socket_ready(p, t.row->fd, POLLOUT))
        sent = ::send(t.row->fd, buffer.data(), buffer.size(), send_flags);
    if (sent < 0 && would_block(errno)) {
        push_transfer_back(p, t);
        return socket_try_again(p);
    }
    if (sent < 0) return ip_reverse(p);
    ip_push(p, static_cast<cell>(sent));
}

void sock_socket(ip* p) {
    const cell protocol = ip_pop(p);
    const cell type = ip_pop(p);
    const cell family = ip_pop(p);
    if (family != inet_code || (type != 1 && type != 2) || (protocol != 1 && protocol != 2))
        return ip_reverse(p);
    const bool datagrams = type == 1;
    const int fd = p->run->platform.open_socket(AF_INET, datagrams ? SOCK_DGRAM : SOCK_STREAM,
                                                protocol == 1 ? IPPROTO_TCP : IPPROTO_UDP);
    if (fd < 0) return ip_reverse(p);
    if (!prepare_descriptor(fd)) {
        ::close(fd);
        return ip_reverse(p);
    }
    const cell handle = keep_socket(p, fd, datagrams);
    if (!handle) return ip_reverse(p);
    ip_push(p, handle);
}

constexpr fingerprint_letter SOCK_table[] = {
    {'A', sock_accept}, {'B', sock_bind},   {'C', sock_connect}, {'I', sock_address},
    {'K', sock_close},  {'L', sock_listen}, {'O', sock_option},  {'R', sock_receive},
    {'S', sock_socket}, {'W', sock_send},   {0, nullptr},
};

}  // namespace

void semantics_SOCK(ip* p, int flag) { semantics_table(p, flag, SOCK_table); }

}  // namespace ZELK_CELL_NAMESPACE
