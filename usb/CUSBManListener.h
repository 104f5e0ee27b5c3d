#pragma once
// The owner of the USB manager: told of devices arriving and leaving and of failures that belong
// to no port.

#include "usb/USBResult.h"

#include <string>

namespace Ostra::USB {

class CUSBManListener {
public:
  virtual ~CUSBManListener() = default;

  // GUI thread (BuildDeviceList). A new device holds the slot; its record is complete.
  virtual void OnDeviceArrival(int slot) = 0;
  // GUI thread (BuildDeviceList). The slot's device has gone; the slot is already free.
  virtual void OnDeviceRemoval(int slot) = 0;
  // GUI thread: listing an interface class failed (BuildDeviceListFailed), or a listed device
  // could not be identified because another program holds it (AlreadyOpened).
  // EventListenerThread: its wait failed (WaitFailed) and interrupt reports are no longer fetched.
  virtual void OnManagerError(const USBResult& result) = 0;
  // GUI thread (BuildDeviceList). The system's USB could not be reached, for this reason; told
  // once until it can be reached again, while every pass tries again.
  virtual void OnUsbUnavailable(const std::string& /*reason*/) {}
  // GUI thread (BuildDeviceList): the pass has ended, every arrival and removal reported.
  virtual void OnDeviceListPassEnded() {}

  // IOCompletionThread. Bracket each run of completions the thread finds ready together (a
  // write's and the read's answer usually come in one go), so that what the ports post for them
  // can reach the GUI thread in one wake.
  virtual void OnCompletionsBegin() {}
  virtual void OnCompletionsEnd() {}
};

} // namespace Ostra::USB
