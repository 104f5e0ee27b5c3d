/*
 * Reads the system clock, which can be adjusted, so later values may be smaller.
 */
#include "msg/WallClock.h"

#include <chrono>

int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
