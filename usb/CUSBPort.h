#pragma once
// One wanted device as the application sees it: opens the device's slot at once or when the
// device arrives, forwards writes to the manager, and turns the slot's callbacks into events for
// its sink. Created by CUSBManHandler::CreatePort; sits in front of the manager handler's chain
// for its whole life so that it sees device arrivals first.
//
// Threads: the listener operations named below run on the manager's worker threads and only copy
// and post; everything else runs on the GUI thread.

#include "usb/CUSBDeviceInfo.h"
#include "usb/CUSBEvtHandler.h"
#include "usb/CUSBPortListener.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Ostra::USB {

class CUSBEvent;
class CUSBMan;
class CUSBManHandler;

class CUSBPort : public CUSBEvtHandler, public CUSBPortListener {
public:
  // Leaves the owner's chain, then closes the slot if it still holds the device.
  ~CUSBPort() override;

  // On the port's slot; XUSBException reaches the caller, {WriteFailed, DeviceGone} on a port
  // that holds no slot.
  std::size_t WriteSync(const std::uint8_t* data, std::size_t length);
  void WriteAsync(const std::uint8_t* data, std::size_t length, std::uintptr_t context);

  // The attached slot's record; null while unattached.
  const CUSBDeviceInfo* GetDeviceInfo() const;
  // Attached and the slot's port is open.
  bool IsOpen() const;
  bool IsAttached() const { return m_slot.load() != NoPortSlot; }
  int GetSlot() const { return m_slot.load(); }
  const USBDeviceSelector& GetSelector() const { return m_selector; }
  // Until called again with an empty text, only the device with this serial number is taken when
  // the port is free (on top of the selector); the others that arrive meanwhile are left alone.
  // GUI thread.
  void BindToSerial(const std::string& serialNumber) { m_binding = serialNumber; }

  // CUSBPortListener: OnInterruptData on EventListenerThread, OnReadDone, OnWriteDone and
  // OnIOError on IOCompletionThread (OnReadDone also on the GUI thread), OnDeviceGone on the
  // GUI thread.
  void OnInterruptData(const USBResult& result, const std::uint8_t* data, std::size_t length) override;
  void OnReadDone(const USBResult& result, const std::uint8_t* data, std::size_t length) override;
  void OnWriteDone(const USBResult& result, std::size_t length, std::uintptr_t context) override;
  void OnIOError(const USBResult& result) override;
  void OnDeviceGone() override;

private:
  friend class CUSBManHandler;
  static constexpr std::uint8_t NoPortSlot = 255;

  // Attached: opens slot s with reading (its XUSBException leaves the construction), posts
  // EVT_USB_PORT_OPENED and joins the owner's chain.
  CUSBPort(CUSBManHandler& owner, int s, const USBDeviceSelector& selector, wxEvtHandler* sink, int id);
  // Unattached: waits for a device that matches the selector.
  CUSBPort(CUSBManHandler& owner, const USBDeviceSelector& selector, wxEvtHandler* sink, int id);

  void OnArrivalEvent(CUSBEvent& event);
  void PostPortEvent(wxEventType type);
  // Posts EVT_USB_PORT_ERROR with why the port could not have its device.
  void PostOpenFailure(const USBResult& result);
  // Posts EVT_USB_PORT_NOTICE: the system's USB cannot be reached, for this reason.
  void PostUnavailable(const std::string& reason);
  // Unattached, after a device-change pass: posts EVT_USB_PORT_NOTICE when what stands on the
  // socket the port's device left has changed between a device that is not the maker's and none.
  void CheckLeftSocket();

  CUSBManHandler& m_owner;
  CUSBMan& m_manager;
  // Read by the worker threads when they stamp their events.
  std::atomic<std::uint8_t> m_slot{NoPortSlot};
  USBDeviceSelector m_selector{};
  std::string m_binding;
  // GUI thread: the path of the device the port lost, until it has one again, and how the last
  // notice described what stood on its socket (empty: nothing told).
  std::string m_leftPath;
  std::string m_toldOnSocket;

  wxDECLARE_EVENT_TABLE();
};

} // namespace Ostra::USB
