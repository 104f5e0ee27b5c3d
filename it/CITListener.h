#pragma once

// How the image-transfer engine tells its owner, the control engine, that a transfer has ended.
class CITListener {
public:
  static constexpr int kTransferFailed = 0;
  static constexpr int kTransferDone = 1;

  // kTransferDone when the whole image has been sent and acknowledged; kTransferFailed when the
  // engine has given up, after it has reported the cause itself.
  virtual void OnTransferDone(int ok) = 0;

protected:
  ~CITListener() = default;
};
