#pragma once

#include <array>
#include <cstdint>

// CRC-16 with polynomial 0x1021, most significant bit first, no reflection and no final XOR.
// With the initial value kCrc16Init every packet uses, this is CRC-16/IBM-3740 ("CCITT-FALSE").
constexpr uint16_t kCrc16Init = 0xFFFF;

uint16_t Crc16(const uint8_t* data, uint32_t length, uint16_t initial);

// The lookup tables are computed at compile time, so they are ready before the first packet and the
// same on every thread; this stays for callers that prepare the tables before their first packet.
void InitCrc16Table();

const std::array<uint16_t, 256>& Crc16Table();
