// The Windows API, included one way everywhere: without the rarely used
// parts (WIN32_LEAN_AND_MEAN) and without the min and max macros that would
// break std::min and std::max. Include it only under #ifdef _WIN32.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
