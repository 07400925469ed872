// The 3DSP fingerprint (0x33445350): 3-D vectors of FPSP singles (x y z, z on top) and 4x4
// transformation matrices of singles in funge-space.
#pragma once

#include "../cell.h"
#include "../f98ip.h"

inline namespace ZELK_CELL_NAMESPACE {

// The name the other fingerprints' letters have, with a leading underscore: no name begins with
// a digit.
inline constexpr const char* _3DSP_letters = "ABCDLMNPRSTUVXYZ";

void semantics_3DSP(ip* p, int flag);
void fpi_3dsp(ip* p);

}  // namespace ZELK_CELL_NAMESPACE
