#pragma once

#include "it/CITMessages.h"
#include "msg/CMessageHandler.h"

// Turns a received image-transfer packet (protocol 2) into one handler call per message type.
// Both ends derive from it: the tool's engine and the simulated instrument.
class CITMessageHandler : public CMessageHandler<2> {
public:
  explicit CITMessageHandler(CProtocolPort* port) : CMessageHandler(port) {}

  // A packet on a channel other than 0, or of a type above 17, is dropped silently.
  void Decode(CBitStream& stream, const PacketHeader& header) override;

  // Each handler gets the decoded message for the duration of the call only.
  virtual void OnMsg12(const CITMsg12& message) = 0;
  virtual void OnMsg16(const CITMsg16& message) = 0;
  virtual void OnMsg14(const CITMsg14& message) = 0;
  virtual void OnMsg10(const CITMsg10& message) = 0;
  virtual void OnEraseBlock(const CITEraseBlock& message) = 0;
  virtual void OnTransferEnd(const CITTransferEnd& message) = 0;
  virtual void OnDataBlock(const CITDataBlock& message) = 0;
  virtual void OnTransferStart(const CITTransferStart& message) = 0;
  virtual void OnMemoryInfoRequest(const CITMemoryInfoRequest& message) = 0;
  virtual void OnMsg13(const CITMsg13& message) = 0;
  virtual void OnMsg17(const CITMsg17& message) = 0;
  virtual void OnMsg15(const CITMsg15& message) = 0;
  virtual void OnMsg11(const CITResultReply& message) = 0;
  virtual void OnEraseBlockReply(const CITResultReply& message) = 0;
  virtual void OnTransferEndReply(const CITResultReply& message) = 0;
  virtual void OnDataBlockReply(const CITResultReply& message) = 0;
  virtual void OnTransferStartReply(const CITResultReply& message) = 0;
  virtual void OnMemoryInfoReply(const CITMemoryInfoReply& message) = 0;
};
