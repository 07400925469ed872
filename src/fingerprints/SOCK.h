// The SOCK fingerprint (0x534F434B): TCP and UDP sockets over IPv4, shared by all the IPs.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* SOCK_letters = "ABCIKLORSW";

void semantics_SOCK(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
