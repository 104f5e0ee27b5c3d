#pragma once
// The Windows system headers as Debian's mingw-w64 ships them, for the Windows backend and for the
// tests that set up or check what it did.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The system's name for CreateEventA would rename the platform layer's own CreateEvent in this
// file but not in callers that never see windows.h.
#undef CreateEvent
