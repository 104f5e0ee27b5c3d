#pragma once
// The events through which the USB library reaches the toolkit: a slot event, one that also
// carries a result, and one that also carries bytes. Ports and the manager's bridge post them from
// any thread; handlers see them on the GUI thread. Each type is allocated once, at start-up.

#include "platform/DeviceInterfaces.h"
#include "usb/USBResult.h"

#include <wx/event.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Ostra::USB {

class CUSBPort;

// The slot number of an event that names no slot (manager errors, an unattached port).
constexpr std::uint8_t NoSlot = 255;

class CUSBEvent : public wxEvent {
public:
  explicit CUSBEvent(wxEventType type = wxEVT_NULL, int id = wxID_ANY, std::uint8_t slot = NoSlot,
                     CUSBPort* source = nullptr);
  wxEvent* Clone() const override { return new CUSBEvent(*this); }

  std::uint8_t GetSlot() const { return m_slot; }
  // The port that posted the event; null for the manager's events. It may be gone by the time a
  // handler sees the event: compare it, never follow it.
  CUSBPort* GetSource() const { return m_source; }

private:
  std::uint8_t m_slot;
  CUSBPort* m_source;
};

class CUSBResultEvent : public CUSBEvent {
public:
  explicit CUSBResultEvent(wxEventType type = wxEVT_NULL, int id = wxID_ANY, std::uint8_t slot = NoSlot,
                           CUSBPort* source = nullptr);
  wxEvent* Clone() const override { return new CUSBResultEvent(*this); }

  const USBResult& GetResult() const { return m_result; }
  void SetResult(const USBResult& result) { m_result = result; }

private:
  USBResult m_result; // NoResult until set
};

// Holds its own copy of the bytes: a read's data stays valid after the port's buffer has been
// reused by the next read, and each clone copies again.
class CUSBDataEvent : public CUSBResultEvent {
public:
  explicit CUSBDataEvent(wxEventType type = wxEVT_NULL, int id = wxID_ANY, std::uint8_t slot = NoSlot,
                         CUSBPort* source = nullptr);
  CUSBDataEvent(const CUSBDataEvent& other);
  CUSBDataEvent& operator=(const CUSBDataEvent&) = delete;
  wxEvent* Clone() const override { return new CUSBDataEvent(*this); }

  // Copies length bytes from data (none when data is null); the length is kept either way.
  void SetData(const std::uint8_t* data, std::size_t length);
  // Null when the event carries no bytes.
  std::uint8_t* GetData() const { return m_data.get(); }
  std::uint32_t GetLength() const { return m_length; }
  std::uintptr_t GetContext() const { return m_context; }
  void SetContext(std::uintptr_t context) { m_context = context; }

private:
  std::unique_ptr<std::uint8_t[]> m_data;
  std::uint32_t m_length = 0;
  std::uintptr_t m_context = 0; // a write's context; 0 for everything else
};

// What a waiting port found while it looked for its device: the system's USB out of reach (a
// reason), or on the socket its device left a device that is not the maker's (or, with neither,
// that device gone again).
class CUSBNoticeEvent : public CUSBEvent {
public:
  explicit CUSBNoticeEvent(wxEventType type = wxEVT_NULL, int id = wxID_ANY, CUSBPort* source = nullptr);
  wxEvent* Clone() const override { return new CUSBNoticeEvent(*this); }

  std::string unavailableReason;
  std::optional<Platform::UnmatchedDevice> unmatched;
};

wxDECLARE_EVENT(EVT_USB_DEVICE_ARRIVED, CUSBEvent);
wxDECLARE_EVENT(EVT_USB_DEVICE_REMOVED, CUSBEvent);
wxDECLARE_EVENT(EVT_USB_MANAGER_ERROR, CUSBEvent);
wxDECLARE_EVENT(EVT_USB_PORT_OPENED, CUSBEvent);
wxDECLARE_EVENT(EVT_USB_PORT_REMOVED, CUSBEvent);
wxDECLARE_EVENT(EVT_USB_PORT_ERROR, CUSBResultEvent);
wxDECLARE_EVENT(EVT_USB_READ_DONE, CUSBDataEvent);
wxDECLARE_EVENT(EVT_USB_WRITE_DONE, CUSBDataEvent);
wxDECLARE_EVENT(EVT_USB_INTERRUPT_DATA, CUSBDataEvent);
wxDECLARE_EVENT(EVT_USB_PORT_NOTICE, CUSBNoticeEvent);

using CUSBEventFunction = void (wxEvtHandler::*)(CUSBEvent&);
using CUSBResultEventFunction = void (wxEvtHandler::*)(CUSBResultEvent&);
using CUSBDataEventFunction = void (wxEvtHandler::*)(CUSBDataEvent&);
using CUSBNoticeEventFunction = void (wxEvtHandler::*)(CUSBNoticeEvent&);

} // namespace Ostra::USB

// Event-table entries for the nine types, any id: EVT_USB_EVENT(EVT_USB_PORT_OPENED, C::OnOpened).
#define EVT_USB_EVENT(type, func)                                                                                      \
  wx__DECLARE_EVT1(type, wxID_ANY, wxEVENT_HANDLER_CAST(Ostra::USB::CUSBEventFunction, func))
#define EVT_USB_RESULT_EVENT(type, func)                                                                               \
  wx__DECLARE_EVT1(type, wxID_ANY, wxEVENT_HANDLER_CAST(Ostra::USB::CUSBResultEventFunction, func))
#define EVT_USB_DATA_EVENT(type, func)                                                                                 \
  wx__DECLARE_EVT1(type, wxID_ANY, wxEVENT_HANDLER_CAST(Ostra::USB::CUSBDataEventFunction, func))
#define EVT_USB_NOTICE_EVENT(type, func)                                                                               \
  wx__DECLARE_EVT1(type, wxID_ANY, wxEVENT_HANDLER_CAST(Ostra::USB::CUSBNoticeEventFunction, func))
