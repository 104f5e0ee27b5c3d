#pragma once
#include <cstdint>

// The 16-bit sum of bytes behind every checksum of the image and the transfer's end checksum:
// each byte (0 to 255) is added to start, modulo 65536. Callers that need the one's complement
// take it themselves.
uint16_t ByteSum16(const uint8_t* data, uint32_t length, uint16_t start = 0);

// The same sum, taken while the bytes are copied to target in the same pass. The ranges must not
// overlap.
uint16_t CopyWithByteSum16(uint8_t* target, const uint8_t* data, uint32_t length, uint16_t start = 0);
