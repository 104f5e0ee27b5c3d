#pragma once
// The instrument's side of the image-transfer protocol, spoken in update mode only: its update
// memory described, erased by block, written by one transfer at a time and closed with a
// checksum. Every refusal is a non-zero result. Replies the tool sends back are ignored.

#include "it/CITMessageHandler.h"

namespace Sim {

class CSimInstrumentCore;

class CSimITProtocol : public CITMessageHandler {
public:
  explicit CSimITProtocol(CSimInstrumentCore& core);

  void OnMemoryInfoRequest(const CITMemoryInfoRequest&) override;
  void OnEraseBlock(const CITEraseBlock& message) override;
  void OnTransferStart(const CITTransferStart& message) override;
  void OnDataBlock(const CITDataBlock& message) override;
  void OnTransferEnd(const CITTransferEnd& message) override;
  // Types the tool never sends get answers of their layouts: 10 is answered with success, 12
  // with the memory's size, 14 reads the update memory back, 16 (a write elsewhere) is refused.
  void OnMsg10(const CITMsg10&) override;
  void OnMsg12(const CITMsg12&) override;
  void OnMsg14(const CITMsg14& message) override;
  void OnMsg16(const CITMsg16&) override;

  void OnMsg13(const CITMsg13&) override {}
  void OnMsg15(const CITMsg15&) override {}
  void OnMsg17(const CITMsg17&) override {}
  void OnMsg11(const CITResultReply&) override {}
  void OnEraseBlockReply(const CITResultReply&) override {}
  void OnTransferEndReply(const CITResultReply&) override {}
  void OnDataBlockReply(const CITResultReply&) override {}
  void OnTransferStartReply(const CITResultReply&) override {}
  void OnMemoryInfoReply(const CITMemoryInfoReply&) override {}

private:
  // A result answer of the given type; with the wrong-type fault, another result type.
  void SendResult(std::uint32_t type, std::uint16_t result);
  // The result a refusal fault asks for, or 0.
  std::uint16_t Refusal() const;
  bool Answered(); // sent the wrong-type answer instead of its own

  CSimInstrumentCore& m_core;
};

} // namespace Sim
