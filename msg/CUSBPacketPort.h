#pragma once

#include "msg/CDevicePort.h"
#include "usb/CUSBDeviceInfo.h"
#include "usb/CUSBEvtHandler.h"
#include "usb/USBResult.h"

#include <cstdint>
#include <memory>

namespace Ostra::USB {
class CUSBDataEvent;
class CUSBEvent;
class CUSBManHandler;
class CUSBPort;
class CUSBNoticeEvent;
class CUSBResultEvent;
} // namespace Ostra::USB

// The packet port of the program: packets of the protocols go out through one USB port of the
// instrument, every received transfer is decoded and dispatched, USB failures become protocol
// errors (broadcast) and texts (EVT_PORT_ERROR to the listener), an opening that failed reaches
// the protocols as such (OnOpenFailed) besides its text, and the instrument's opening and
// removal reach the protocols first and the listener after (EVT_PORT_CONNECTED/DISCONNECTED).
//
// It sits in front of the manager handler's chain and is the sink of its USB port, so every
// USB event arrives here as a toolkit event on the GUI thread. Everything runs on the GUI thread.
class CUSBPacketPort : public Ostra::USB::CUSBEvtHandler, public CDevicePort {
public:
  // The listener receives the port's own events (id -1). The USB port is created here: attached
  // when the wanted device is present (EVT_USB_PORT_OPENED follows), else waiting for it.
  CUSBPacketPort(Ostra::USB::CUSBManHandler& manager, const Ostra::USB::USBDeviceSelector& selector,
                 wxEvtHandler* listener);
  ~CUSBPacketPort() override;

  // A failed write does not reach the caller: it is broadcast to the protocols and posted as text.
  void SendSync(CProtocol& protocol, CBitStream& stream) override;
  // The sender is the write's context; its OnSendComplete follows when the write has ended.
  void SendAsync(CProtocol& protocol, CBitStream& stream) override;
  // The connected device's largest packet, taken when its port opened; 0 before the first opening.
  uint32_t GetMaxPacketSize() const override;
  // The USB text of the result a code kUSBOpenFailed to kUSBLastResult stands for; other codes
  // give the text of NoResult.
  std::string GetErrorText(const ProtocolError& error) const override;

  bool IsDeviceOpen() const override;
  bool IsDeviceGone(const ProtocolError& error) const override;
  std::optional<PortDeviceInfo> GetDeviceInfo() const override;
  // Binds the USB port to the serial number of the instrument it holds; a device without one
  // cannot be told from another, and leaves the port as it is.
  void KeepToCurrentDevice(bool keep) override;

  Ostra::USB::CUSBPort& GetUSBPort() const { return *m_usbPort; }

  // The codes of USB results among the protocol errors (ProtocolError::kUSB...): UnknownError,
  // NoResult and values beyond kUSBLastResult's become kUSBOtherFailure; and back, where the
  // framing codes and kUSBOtherFailure give NoResult.
  static uint32_t ProtocolCodeFromUSB(Ostra::USB::USBResultCode usbCode);
  static Ostra::USB::USBResultCode USBCodeFromProtocol(uint32_t protocolCode);

private:
  void OnReadDone(Ostra::USB::CUSBDataEvent& event);
  void OnWriteDone(Ostra::USB::CUSBDataEvent& event);
  void OnInterruptData(Ostra::USB::CUSBDataEvent& event);
  void OnUSBPortError(Ostra::USB::CUSBResultEvent& event);
  void OnPortOpened(Ostra::USB::CUSBEvent& event);
  void OnPortRemoved(Ostra::USB::CUSBEvent& event);
  void OnPortNotice(Ostra::USB::CUSBNoticeEvent& event);

  void DecodeReceived(uint8_t* data, uint32_t length);
  void ReportUSBFailure(const Ostra::USB::USBResult& result);
  void PostPortEvent(wxEventType type, const wxString& text);

  Ostra::USB::CUSBManHandler& m_manager;
  std::unique_ptr<Ostra::USB::CUSBPort> m_usbPort;
  uint32_t m_maxPacketSize = 0;
  // From the instrument's removal to its next opening: a transfer's failure that comes after the
  // removal (a controller that ended it with a transmission error before the system saw the
  // device go) tells nothing new, and must not write over what the removal said.
  bool m_removed = false;

  wxDECLARE_EVENT_TABLE();
};
