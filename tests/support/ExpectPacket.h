#pragma once
// Checks an encoded packet against the header fields and body a test writes out by hand, then
// hands it to the port so that its length and CRC are checked by the receiving side too.

#include "tests/support/FakePacketPort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

inline void ExpectPacket(FakePacketPort& port, const std::string& name, const Bytes& bytes, uint8_t protocol,
                         uint32_t type, const Bytes& body) {
  const uint32_t length = static_cast<uint32_t>(body.size() + 18);
  ASSERT_EQ(bytes.size(), length) << name;
  const Bytes header = {0, 0, 0, static_cast<uint8_t>(length), 0, 0, 0, protocol, 0, 0, 0, 0,
                        0, 0, 0, static_cast<uint8_t>(type)};
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 16), header) << name;
  EXPECT_EQ(Bytes(bytes.begin() + 16, bytes.end() - 2), body) << name;
  EXPECT_EQ(port.Receive(bytes), ProtocolError::kNone) << name;
}
