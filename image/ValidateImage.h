#pragma once
#include "image/CUpdateDisplay.h"

#include <cstdint>

// The start-up check of the carried image: the block table, then block 0's header and section
// checksums. On success shows the image's version on the OS version line, sets version and build
// and returns true; otherwise puts the failure's text on the status line, leaves version and
// build untouched and returns false. Reads nothing outside [data, data + size), whatever the
// image holds; a null data pointer is an empty image.
bool ValidateImage(const uint8_t* data, uint32_t size, CUpdateDisplay& display, uint16_t& version, uint16_t& build);
