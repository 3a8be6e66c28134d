#pragma once

// spandsp, without the lrint/lrintf macros its telephony.h defines for C++ (they truncate
// instead of rounding and break std::lrint).
#include <spandsp.h>

#undef lrint
#undef lrintf
