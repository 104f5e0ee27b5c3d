#include "image/ByteSum16.h"

uint16_t ByteSum16(const uint8_t* data, uint32_t length, uint16_t start)
{
    // A 32-bit accumulator cannot overflow for any 32-bit length of bytes below 2^24 and wraps
    // to the same low 16 bits beyond that, so truncating once at the end is exact.
    uint32_t sum = start;
    for (uint32_t i = 0; i < length; ++i)
        sum += data[i];
    return static_cast<uint16_t>(sum);
}
