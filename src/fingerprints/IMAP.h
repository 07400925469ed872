// The IMAP fingerprint (0x494D4150): the IP's instructions remapped, one value to act as another.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

inline constexpr const char* IMAP_letters = "CMO";

void semantics_IMAP(ip* p, int flag);

}  // namespace ZELK_CELL_NAMESPACE
