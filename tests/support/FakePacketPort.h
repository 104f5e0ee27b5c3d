#pragma once

// A packet port without a transport, for tests of the framing and of message classes: it keeps
// what protocols send and feeds received bytes to Decode from a buffer of exactly their size, so
// that AddressSanitizer sees any read past them. It also plays the device behind the port (open or
// not, its identity and packet size) for the control engine. Shared by the tests of msg, it and
// update.

#include "msg/CDevicePort.h"
#include "msg/CProtocol.h"
#include "msg/Crc16.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

class FakePacketPort : public CDevicePort {
public:
  struct Sent {
    CProtocol* protocol;
    Bytes bytes;
  };

  void SendSync(CProtocol& protocol, CBitStream& stream) override { Record(protocol, stream); }
  void SendAsync(CProtocol& protocol, CBitStream& stream) override { Record(protocol, stream); }
  std::string GetErrorText(const ProtocolError& error) const override {
    return "transport text " + std::to_string(error.code);
  }

  uint32_t GetMaxPacketSize() const override { return maxPacketSize; }
  bool IsDeviceOpen() const override { return deviceOpen; }
  std::optional<PortDeviceInfo> GetDeviceInfo() const override { return deviceInfo; }
  void KeepToCurrentDevice(bool keep) override { kept.push_back(keep); }
  // A transfer error with this detail found the device gone.
  static constexpr uint32_t kGoneDetail = 0x60AE;
  bool IsDeviceGone(const ProtocolError& error) const override { return error.detail == kGoneDetail; }

  // The instrument arrives with this identity, or leaves; the port gives up the device's
  // information before the protocols hear of the removal, as the USB port does.
  void Connect(PortDeviceInfo info, uint32_t packetSize = 64) {
    deviceInfo = std::move(info);
    maxPacketSize = packetSize;
    deviceOpen = true;
    BroadcastConnected();
  }
  void Disconnect() {
    deviceInfo.reset();
    deviceOpen = false;
    BroadcastDisconnected();
  }

  uint32_t Receive(const Bytes& bytes) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    CBitStream stream(exact.get(), static_cast<uint32_t>(bytes.size() * 8));
    return Decode(stream);
  }

  std::vector<Sent> sent;
  uint32_t maxPacketSize = 0;
  bool deviceOpen = false;
  std::optional<PortDeviceInfo> deviceInfo;
  // Each KeepToCurrentDevice, in order.
  std::vector<bool> kept;

private:
  void Record(CProtocol& protocol, CBitStream& stream) {
    sent.push_back({&protocol, Bytes(stream.GetData(), stream.GetData() + stream.GetPos() / 8)});
  }
};

// A received packet around the given body, with a correct length field and CRC unless told
// otherwise. Expected bytes of our own encoder are written out in the tests instead.
inline Bytes Frame(uint32_t index, uint32_t type, const Bytes& body, uint32_t channel = 0) {
  Bytes packet;
  auto put32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      packet.push_back(static_cast<uint8_t>(v >> shift));
  };
  put32(static_cast<uint32_t>(body.size() + 18));
  put32(index);
  put32(channel);
  put32(type);
  packet.insert(packet.end(), body.begin(), body.end());
  const uint16_t crc = Crc16(packet.data(), static_cast<uint32_t>(packet.size()), kCrc16Init);
  packet.push_back(static_cast<uint8_t>(crc >> 8));
  packet.push_back(static_cast<uint8_t>(crc));
  return packet;
}

// Encodes a message into a buffer of the given size and returns the packet's bytes.
template <class Message>
Bytes EncodeToBytes(const Message& message, size_t bufferSize = 1024) {
  Bytes buffer(bufferSize, 0xEE);
  CBitStream stream(buffer.data(), static_cast<uint32_t>(buffer.size() * 8));
  const uint32_t length = message.Encode(stream);
  buffer.resize(length);
  return buffer;
}
