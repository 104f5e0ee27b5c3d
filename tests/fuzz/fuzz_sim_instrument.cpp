// Fuzz target: the simulated instrument fed any sequence of packets from a hostile host. It must
// never read outside what it received nor let its update memory be written outside a transfer.
// Input: one byte of configuration, then packets as a u16 big-endian length and that many bytes.
// Random bytes almost never carry a right CRC, so with bit 5 of the configuration set each
// packet's length field and CRC are made right first, as in the decoder's target; the rest of
// the packet stays hostile. The seed corpus holds whole conversations of an update.

#include "msg/Crc16.h"
#include "msg/PacketHeader.h"
#include "sim/CSimInstrumentCore.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uint8_t kFixFrames = 0x20;

void FixFrame(std::vector<std::uint8_t>& packet) {
  const std::size_t size = packet.size();
  if (size < Packet::kMinSize)
    return;
  for (int i = 0; i < 4; ++i)
    packet[i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  const std::size_t crcOffset = size - Packet::kTrailerSize;
  const std::uint16_t crc = Crc16(packet.data(), static_cast<std::uint32_t>(crcOffset), kCrc16Init);
  packet[crcOffset] = static_cast<std::uint8_t>(crc >> 8);
  packet[crcOffset + 1] = static_cast<std::uint8_t>(crc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  Sim::SimInstrumentConfig config;
  config.startInUpdateMode = (data[0] & 1) != 0;
  config.noValidOs = (data[0] & 2) != 0;
  config.memorySize = 0x4000;
  config.eraseBlockSize = (data[0] & 4) ? 0x1000 : 0x300;
  config.maxPacketSize = (data[0] & 8) ? 64 : 512;
  if (data[0] & 16) {
    Sim::SimFault fault;
    std::string error;
    Sim::ParseSimFault("CITDataBlock#2:wrong-type", fault, error);
    config.faults.push_back(fault);
    Sim::ParseSimFault("CtrlGetVersion:fail", fault, error);
    config.faults.push_back(fault);
  }
  Sim::CSimInstrumentCore core(config);

  std::size_t at = 1;
  while (at + 2 <= size) {
    const std::size_t length = std::size_t(data[at]) << 8 | data[at + 1];
    at += 2;
    const std::size_t available = length < size - at ? length : size - at;
    // A copy of exactly the packet's bytes, so that reading past them is caught.
    std::vector<std::uint8_t> packet(data + at, data + at + available);
    if (data[0] & kFixFrames)
      FixFrame(packet);
    for (const auto& output : core.HandlePacket(packet.data(), packet.size())) {
      if (output.kind == Sim::SimOutput::Kind::Restart)
        core.Restart(true, output.mode);
      else if (output.kind == Sim::SimOutput::Kind::Leave)
        core.Restart(false, 0);
    }
    at += available;
  }
  const auto status = core.GetStatus();
  if (status.receivedBytes > status.transferLength)
    __builtin_trap();
  return 0;
}
