#pragma once

#include <cstdint>

// Milliseconds since 1970 (UTC), for the packet log's times: taken for every packet, so the
// cheapest clock the build has.
int64_t WallClockMs();
