#pragma once

#include <cstdint>

// How a transfer ended, as the image-transfer engine tells its owner.
enum class TransferOutcome : int {
  // The engine has given up, after it has reported the cause itself.
  Failed = 0,
  // The whole image has been sent and acknowledged.
  Done = 1,
};

// The long steps of a transfer, as the owner hears of their start.
enum class TransferPhase {
  // The update memory is being erased.
  Erase,
  // The data go out.
  Send,
};

// How the image-transfer engine tells its owner, the control engine, that a transfer has ended,
// and where it stands on the way.
class CITListener {
public:
  virtual void OnTransferDone(TransferOutcome outcome) = 0;
  virtual void OnTransferPhase(TransferPhase) {}
  // After each acknowledged data block: bytes sent and acknowledged so far, of the whole.
  virtual void OnDataAcknowledged(uint32_t /*bytesDone*/, uint32_t /*bytesTotal*/) {}

protected:
  ~CITListener() = default;
};
