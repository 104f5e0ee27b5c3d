#include "msg/WallClock.h"

#include <emscripten/html5.h>

// In WebAssembly every clock is a call out to JavaScript. Date.now() is the direct one; the C
// library's clock reaches it through more layers and cost a third of a packet's decoding.
int64_t WallClockMs() { return static_cast<int64_t>(emscripten_date_now()); }
