// The NULL fingerprint (0x4E554C4C): every letter A-Z reflects.
#pragma once

#include "../f98ip.h"

inline constexpr const char* NULL_letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

void semantics_NULL(ip* p, int flag);
