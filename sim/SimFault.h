#pragma once
// Faults the simulated instrument plays on demand. Each is aimed at one message the instrument
// receives, and at every occurrence of it or only the n-th (counted from 1 over the life of the
// process). The text form is MESSAGE[#N]:ACTION[=VALUE], for example "CITDataBlock#3:no-reply".

#include <cstdint>
#include <string>

namespace Sim {

// The messages the instrument receives, by their protocol's names.
enum class SimMessage {
  CtrlGetInfo,
  CtrlGetProtocols,
  CtrlReboot,
  CtrlStartCode,
  CtrlGetVersion,
  CtrlValue32,
  CtrlValue8,
  CITMemoryInfoRequest,
  CITTransferStart,
  CITDataBlock,
  CITTransferEnd,
  CITEraseBlock,
  CITMsg10,
  CITMsg12,
  CITMsg14,
  CITMsg16,
  DisplayGetInfo,
  DisplayText,
  DisplayProgress,
};

struct SimMessageInfo {
  SimMessage message;
  std::uint32_t protocol;
  std::uint32_t type;
  const char* name;
  bool hasReply; // the instrument answers it
  bool canFail;  // its answer has a way to say no
};

// The message a packet of this protocol and type is, or nullptr when the instrument does not
// receive such a message (the replies it sends itself, unknown types).
const SimMessageInfo* FindSimMessage(std::uint32_t protocol, std::uint32_t type);
const SimMessageInfo& GetSimMessageInfo(SimMessage message);

enum class SimFaultAction {
  NoReply,   // acts on the request, sends no answer
  Fail,      // refuses: a non-zero result (or the message's own way of saying no); does nothing
  BadCrc,    // acts, answers with a damaged CRC
  WrongType, // acts, answers with the answer to another request of the same protocol
  Leave,     // leaves the bus right there, without acting or answering; back after the reboot delay
  Delay,     // acts, answers value milliseconds later
};

struct SimFault {
  static constexpr std::uint32_t kEvery = 0;
  static constexpr std::uint16_t kDefaultFailResult = 1;

  SimMessage message = SimMessage::CtrlGetInfo;
  std::uint32_t occurrence = kEvery;
  SimFaultAction action = SimFaultAction::NoReply;
  std::uint32_t value = 0; // the result for Fail, milliseconds for Delay

  bool Matches(SimMessage received, std::uint32_t count) const {
    return received == message && (occurrence == kEvery || occurrence == count);
  }
};

// Parses one fault. False with a one-line reason in error when the text is not a fault, or aims
// an action at a message it cannot apply to (an answer fault at a message without an answer).
bool ParseSimFault(const std::string& text, SimFault& fault, std::string& error);

// "CITDataBlock#3:no-reply": the text ParseSimFault reads back to the same fault.
std::string DescribeSimFault(const SimFault& fault);

} // namespace Sim
