// What SOCK and SCKE share: the run's socket table looked up by handle, the 32-bit address of a
// cell, and the short waits that keep a socket call from blocking the run.
#pragma once

#include <netinet/in.h>

#include "../cell.h"
#include "../f98ip.h"
#include "../socket_table.h"

inline namespace ZELK_CELL_NAMESPACE {

// The open socket a handle names, or null for any other cell.
socket_row* socket_named(ip* p, cell handle);

// An IPv4 address is a cell whose four bytes, least significant first, are the address's in the
// order it is written: 127.0.0.1 is 0x0100007F, 16777343, on every machine. The cell is the 32
// bits sign-extended with 64-bit cells, so that it reads the same at both widths; a popped
// address may be either that or the 32 bits unsigned, and any other cell is no address.
cell socket_address_cell(in_addr address);
bool socket_address_of(cell c, in_addr& address);

// Waits for `events` (poll's) on the descriptor for a short slice of time, shorter while other
// IPs run; true once one of them, or an error or hang-up, has come. A letter that finds its socket
// not ready puts its arguments back and calls socket_try_again.
bool socket_ready(ip* p, int fd, short events);
// Steps the IP back one delta, so that the next tick runs the same letter again: a socket call
// that would block waits in ticks, and --max-ticks and SIGINT end the wait as they end any run.
void socket_try_again(ip* p);

}  // namespace ZELK_CELL_NAMESPACE
