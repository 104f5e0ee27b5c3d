#pragma once

// How a transfer ended, as the image-transfer engine tells its owner.
enum class TransferOutcome : int {
  // The engine has given up, after it has reported the cause itself.
  Failed = 0,
  // The whole image has been sent and acknowledged.
  Done = 1,
};

// How the image-transfer engine tells its owner, the control engine, that a transfer has ended.
class CITListener {
public:
  virtual void OnTransferDone(TransferOutcome outcome) = 0;

protected:
  ~CITListener() = default;
};
