#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The SHA-256 digest of the bytes, as 64 lower-case hexadecimal digits: how the update journal
// names the image it installed, so that support can tell one image from another.
std::string Sha256Hex(const uint8_t* data, size_t size);
