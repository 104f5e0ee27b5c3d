/*
 * Turns the tool's transfer requests into calls on the core's update memory and reports the
 * outcome, 0 for success. No transfer state is kept here; the memory holds it. A refusal fault is
 * looked at before the memory and leaves it untouched. Under the wrong-type fault, requests
 * answered by a plain result are still carried out and only the reply's type changes, while those
 * with a reply layout of their own stop at Answered.
 */
#include "sim/CSimITProtocol.h"

#include "sim/CSimInstrumentCore.h"

#include <algorithm>

namespace Sim {

namespace {

// The answer to another request of the protocol, never type 11, which the tool takes as a mere
// sign of life and would then wait for ever.
std::uint32_t WrongResultType(std::uint32_t type) {
  // Start becomes block, block becomes end, end becomes erase; erase and type 11 fall to the
  // default and become start, so no type maps to itself.
  switch (type) {
  case ITType::TransferStartReply:
    return ITType::DataBlockReply;
  case ITType::DataBlockReply:
    return ITType::TransferEndReply;
  case ITType::TransferEndReply:
    return ITType::EraseBlockReply;
  default:
    return ITType::TransferStartReply;
  }
}

// A readback answer: u16, u32 count, the bytes, in one packet.
constexpr std::uint32_t kMsg15Overhead = 24;

} // namespace

CSimITProtocol::CSimITProtocol(CSimInstrumentCore& core) : CITMessageHandler(&core.Port()), m_core(core) {}

// 0 lets the request go ahead. The fault's value is read only once FaultIs has matched.
std::uint16_t CSimITProtocol::Refusal() const {
  return m_core.FaultIs(SimFaultAction::Fail) ? static_cast<std::uint16_t>(m_core.Fault()->value) : 0;
}

// For requests whose own answer is not a plain result. True means a reply has gone out, so the
// caller must return at once or the request would be answered twice.
bool CSimITProtocol::Answered() {
  if (!m_core.FaultIs(SimFaultAction::WrongType))
    return false;
  CITResultReply reply(*this, ITType::TransferStartReply);
  CBitStream& stream = m_core.StartMessage();
  reply.Encode(stream);
  Send(stream);
  return true;
}

void CSimITProtocol::SendResult(std::uint32_t type, std::uint16_t result) {
  if (m_core.FaultIs(SimFaultAction::WrongType))
    type = WrongResultType(type);
  CITResultReply reply(*this, type);
  reply.result = result;
  CBitStream& stream = m_core.StartMessage();
  reply.Encode(stream);
  Send(stream);
}

void CSimITProtocol::OnMemoryInfoRequest(const CITMemoryInfoRequest&) {
  if (Answered())
    return;
  CITMemoryInfoReply reply(*this);
  // Refused: no memory to offer.
  if (!m_core.FaultIs(SimFaultAction::Fail)) {
    CSimUpdateMemory& memory = m_core.Memory();
    // One region in the first list describes the whole memory; a refused request gets the reply as
    // constructed.
    reply.lists[0].count = 1;
    reply.lists[0].entries[0] = {memory.GetAddress(), memory.GetSize(), memory.GetBlockSize()};
  }
  CBitStream& stream = m_core.StartMessage();
  reply.Encode(stream);
  Send(stream);
}

void CSimITProtocol::OnEraseBlock(const CITEraseBlock& message) {
  std::uint16_t result = Refusal();
  if (result == 0) {
    result = m_core.Memory().Erase(message.block);
    m_core.Note("erase block " + std::to_string(message.block) + (result ? " refused" : ""));
  }
  SendResult(ITType::EraseBlockReply, result);
}

void CSimITProtocol::OnTransferStart(const CITTransferStart& message) {
  std::uint16_t result = Refusal();
  if (result == 0)
    result = m_core.Memory().Start(message.destination, message.address, message.length);
  SendResult(ITType::TransferStartReply, result);
}

void CSimITProtocol::OnDataBlock(const CITDataBlock& message) {
  std::uint16_t result = Refusal();
  if (result == 0)
    result = m_core.Memory().Write(message.data, message.count);
  SendResult(ITType::DataBlockReply, result);
}

void CSimITProtocol::OnTransferEnd(const CITTransferEnd& message) {
  std::uint16_t result = Refusal();
  if (result == 0) {
    // The core hears of the image only once the memory has accepted the checksum, and before the
    // tool gets its answer.
    result = m_core.Memory().End(message.checksum);
    if (result == 0)
      m_core.OnImageReceived();
  }
  SendResult(ITType::TransferEndReply, result);
}

void CSimITProtocol::OnMsg10(const CITMsg10&) { SendResult(ITType::Msg11, Refusal()); }

void CSimITProtocol::OnMsg12(const CITMsg12&) {
  if (Answered())
    return;
  CITMsg13 reply(*this);
  reply.value1 = static_cast<std::uint8_t>(Refusal());
  reply.value2 = reply.value1 ? 0 : m_core.Memory().GetSize();
  CBitStream& stream = m_core.StartMessage();
  reply.Encode(stream);
  Send(stream);
}

void CSimITProtocol::OnMsg14(const CITMsg14& message) {
  if (Answered())
    return;
  CITMsg15 reply(*this);
  std::vector<std::uint8_t> bytes;
  reply.value1 = Refusal();
  if (reply.value1 == 0) {
    // No more than one packet of the instrument's size can carry.
    const std::uint32_t packetSize = m_core.Config().maxPacketSize;
    // The test keeps the unsigned subtraction from wrapping: a packet size of 512 leaves 488
    // bytes, 24 or less leaves 0. A longer request is shortened, and count tells how much came
    // back.
    const std::uint32_t room = packetSize > kMsg15Overhead ? packetSize - kMsg15Overhead : 0;
    if (message.destination != 0 || !m_core.Memory().Read(message.address, std::min(message.length, room), bytes))
      reply.value1 = SimResult::kOutOfRange;
  }
  reply.count = static_cast<std::uint32_t>(bytes.size());
  // The reply points into the local vector, which must stay alive and unchanged until Encode has
  // run.
  reply.data = bytes.data();
  CBitStream& stream = m_core.StartMessage();
  reply.Encode(stream);
  Send(stream);
}

void CSimITProtocol::OnMsg16(const CITMsg16&) {
  if (Answered())
    return;
  CITMsg17 reply(*this);
  // Without a fault value the answer is kUnsupported, so this request does not succeed either way.
  reply.value1 = Refusal() ? Refusal() : SimResult::kUnsupported;
  CBitStream& stream = m_core.StartMessage();
  reply.Encode(stream);
  Send(stream);
}

} // namespace Sim
