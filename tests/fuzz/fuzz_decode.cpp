// Feeds arbitrary bytes to the packet decoder with the handler bases of all three protocols
// registered, so that every message decoder runs on hostile input. Every message that gets through
// is encoded again and must come back as a valid packet: the encoders, too, see hostile values.
//
// Input: one control byte, then the received bytes. Random bytes almost never carry a right CRC,
// so with bit 0 of the control byte set the length field and the CRC are made right first; the
// bodies behind them stay hostile. With bit 0 clear the bytes go to the decoder as they are.

#include "display/CDisplayMessageHandler.h"
#include "it/CITMessageHandler.h"
#include "msg/CPacketPort.h"
#include "msg/Crc16.h"
#include "update/CCtrlMessageHandler.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class FuzzPort : public CPacketPort {
public:
  void SendSync(CProtocol&, CBitStream&) override {}
  void SendAsync(CProtocol&, CBitStream&) override {}
  std::string GetErrorText(const ProtocolError&) const override { return {}; }
};

volatile uint32_t g_sink;

void Touch(const void* bytes, uint32_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; ++i)
    sum += p[i];
  g_sink = sum;
}

// Encodes a decoded message into a packet of its own and decodes that again.
class Echo {
public:
  void operator()(const CMessage& message) {
    if (m_busy)
      return;
    m_busy = true;
    CBitStream out(m_buffer.data(), static_cast<uint32_t>(m_buffer.size() * 8));
    const uint32_t length = message.Encode(out);
    if (!out.Overrun()) {
      CBitStream in(m_buffer.data(), length * 8);
      if (message.GetProtocol().GetPort()->Decode(in) != ProtocolError::kNone)
        std::abort();
    }
    m_busy = false;
  }

private:
  bool m_busy = false;
  std::vector<uint8_t> m_buffer = std::vector<uint8_t>(1 << 17);
};

Echo g_echo;

class FuzzIT : public CITMessageHandler {
public:
  using CITMessageHandler::CITMessageHandler;
  void OnMsg12(const CITMsg12& m) override { g_echo(m); }
  void OnMsg16(const CITMsg16& m) override {
    Touch(m.data, m.count);
    g_echo(m);
  }
  void OnMsg14(const CITMsg14& m) override { g_echo(m); }
  void OnMsg10(const CITMsg10& m) override { g_echo(m); }
  void OnEraseBlock(const CITEraseBlock& m) override { g_echo(m); }
  void OnTransferEnd(const CITTransferEnd& m) override { g_echo(m); }
  void OnDataBlock(const CITDataBlock& m) override {
    Touch(m.data, m.count);
    g_echo(m);
  }
  void OnTransferStart(const CITTransferStart& m) override { g_echo(m); }
  void OnMemoryInfoRequest(const CITMemoryInfoRequest& m) override { g_echo(m); }
  void OnMsg13(const CITMsg13& m) override { g_echo(m); }
  void OnMsg17(const CITMsg17& m) override { g_echo(m); }
  void OnMsg15(const CITMsg15& m) override {
    Touch(m.data, m.count);
    g_echo(m);
  }
  void OnMsg11(const CITResultReply& m) override { g_echo(m); }
  void OnEraseBlockReply(const CITResultReply& m) override { g_echo(m); }
  void OnTransferEndReply(const CITResultReply& m) override { g_echo(m); }
  void OnDataBlockReply(const CITResultReply& m) override { g_echo(m); }
  void OnTransferStartReply(const CITResultReply& m) override { g_echo(m); }
  void OnMemoryInfoReply(const CITMemoryInfoReply& m) override {
    for (const auto& list : m.lists)
      if (list.count <= CITMemoryInfoReply::kMaxEntries)
        Touch(list.entries, list.count * sizeof list.entries[0]);
    g_echo(m);
  }
};

class FuzzCtrl : public CCtrlMessageHandler {
public:
  using CCtrlMessageHandler::CCtrlMessageHandler;
  void OnCtrlValue32(const CtrlValue32& m) override { g_echo(m); }
  void OnCtrlGetVersion(const CtrlGetVersion& m) override { g_echo(m); }
  void OnCtrlStartCode(const CtrlStartCode& m) override { g_echo(m); }
  void OnCtrlReboot(const CtrlReboot& m) override { g_echo(m); }
  void OnCtrlGetProtocols(const CtrlGetProtocols& m) override { g_echo(m); }
  void OnCtrlGetInfo(const CtrlGetInfo& m) override { g_echo(m); }
  void OnCtrlValue8(const CtrlValue8& m) override { g_echo(m); }
  void OnCtrlVersion(const CtrlVersion& m) override { g_echo(m); }
  void OnCtrlProtocols(const CtrlProtocols& m) override { g_echo(m); }
  void OnCtrlInfo(const CtrlInfo& m) override { g_echo(m); }
};

class FuzzDisplay : public CDisplayMessageHandler {
public:
  using CDisplayMessageHandler::CDisplayMessageHandler;
  void OnDisplayProgress(const DisplayProgress& m) override { g_echo(m); }
  void OnDisplayText(const DisplayText& m) override {
    Touch(m.text, m.length);
    g_echo(m);
  }
  void OnDisplayGetInfo(const DisplayGetInfo& m) override { g_echo(m); }
  void OnDisplayProgressResult(const DisplayProgressResult& m) override { g_echo(m); }
  void OnDisplayTextResult(const DisplayTextResult& m) override { g_echo(m); }
  void OnDisplayInfo(const DisplayInfo& m) override { g_echo(m); }
};

struct Wire {
  Wire() {
    port.Register(&it);
    port.Register(&ctrl);
    port.Register(&display);
  }
  FuzzPort port;
  FuzzIT it{&port};
  FuzzCtrl ctrl{&port};
  FuzzDisplay display{&port};
};

} // namespace

namespace {

constexpr uint8_t kFixFrame = 0x01;

void FixFrame(uint8_t* packet, uint32_t size) {
  if (size < Packet::kMinSize)
    return;
  CBitStream stream(packet, size * 8);
  stream.Write32(size);
  const uint32_t crcOffset = size - Packet::kTrailerSize;
  stream.SetPos(crcOffset * 8);
  stream.Write16(Crc16(packet, crcOffset, kCrc16Init));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Wire wire;
  if (size == 0 || size > UINT32_MAX / 8)
    return 0;
  const uint8_t control = data[0];
  const uint32_t received = static_cast<uint32_t>(size - 1);
  // A copy of exactly the received size, writable as a receive buffer is.
  std::unique_ptr<uint8_t[]> packet(new uint8_t[received ? received : 1]);
  if (received)
    std::memcpy(packet.get(), data + 1, received);
  if (control & kFixFrame)
    FixFrame(packet.get(), received);
  CBitStream stream(packet.get(), received * 8);
  wire.port.Decode(stream);
  return 0;
}
