#pragma once
// The USB manager's bridge into the toolkit: owns the one CUSBMan, turns its device arrivals,
// removals and errors into posted events, runs its hidden window's messages from the toolkit's
// event queue, and creates the ports through which the application reaches a device.
// One per process; GUI thread, except where a call says otherwise.

#include "usb/CUSBDeviceInfo.h"
#include "usb/CUSBEvtHandler.h"
#include "usb/CUSBMan.h"
#include "usb/CUSBManListener.h"

#include <memory>
#include <string>

namespace Ostra::USB {

class CUSBPort;

class CUSBManHandler : public CUSBEvtHandler, public CUSBManListener {
public:
  static constexpr int PortCount = 8;

  // Creates the manager with PortCount slots and lists the devices present once; their arrivals
  // go to sink, which is still the chain head. Raises what CUSBMan's constructor raises.
  CUSBManHandler(wxEvtHandler* sink, int id);
  // Ends the manager (its ports closed, its threads joined) before anything of the handler goes.
  // Every port created here must be gone first.
  ~CUSBManHandler() override;

  // The one handler of the process, or null when there is none.
  static CUSBManHandler* GetInstance();

  // A port for the first listed device that matches the selector and is not open yet, opened
  // with reading and attached; an unattached port when there is none, which opens on the
  // device's arrival. Raises XUSBException when opening the matching device fails, and
  // {AlreadyOpened, 0} when no device matches but one is held by another program (it may be the one wanted),
  // {OpenFailed, NoPermission} when one is there that this user may not open.
  std::unique_ptr<CUSBPort> CreatePort(const USBDeviceSelector& selector, wxEvtHandler* sink, int id);
  // A port that waits for the next arrival of a matching device, whatever is listed now: for a
  // caller whose CreatePort could not open the device.
  std::unique_ptr<CUSBPort> CreateUnattachedPort(const USBDeviceSelector& selector, wxEvtHandler* sink, int id);

  CUSBMan& GetManager() { return *m_manager; }

  // CUSBManListener: each only posts its event; a device held by another program ({AlreadyOpened, 0}) or
  // refused to this user ({OpenFailed, NoPermission}) is reported to every port still waiting for its device
  // instead.
  void OnDeviceArrival(int slot) override;
  void OnDeviceRemoval(int slot) override;
  void OnManagerError(const USBResult& result) override;
  // Both go to the ports still waiting for their devices: the system's USB out of reach (kept for
  // the first port when none exists yet), and what stands on the socket a port's device left.
  void OnUsbUnavailable(const std::string& reason) override;
  void OnDeviceListPassEnded() override;
  // What the ports post for one run of completions reaches the GUI thread in one wake.
  void OnCompletionsBegin() override;
  void OnCompletionsEnd() override;

private:
  void PostSlotEvent(wxEventType type, int slot);
  void RunHiddenWindow();

  std::unique_ptr<CUSBMan> m_manager;
  std::string m_untoldUnavailable; // the system's USB out of reach, told to no port yet
};

} // namespace Ostra::USB
