/*
 * Defines the USB event types and builds and copies the events that carry them. Each constructor
 * passes type, id, slot and source down to CUSBEvent, which keeps the last two. CUSBDataEvent
 * alone has a hand-written copy, because it owns a byte buffer.
 */
#include "usb/CUSBEvent.h"

#include <algorithm>

namespace Ostra::USB {

wxDEFINE_EVENT(EVT_USB_DEVICE_ARRIVED, CUSBEvent);
wxDEFINE_EVENT(EVT_USB_DEVICE_REMOVED, CUSBEvent);
wxDEFINE_EVENT(EVT_USB_MANAGER_ERROR, CUSBEvent);
wxDEFINE_EVENT(EVT_USB_PORT_OPENED, CUSBEvent);
wxDEFINE_EVENT(EVT_USB_PORT_REMOVED, CUSBEvent);
wxDEFINE_EVENT(EVT_USB_PORT_ERROR, CUSBResultEvent);
wxDEFINE_EVENT(EVT_USB_READ_DONE, CUSBDataEvent);
wxDEFINE_EVENT(EVT_USB_WRITE_DONE, CUSBDataEvent);
wxDEFINE_EVENT(EVT_USB_INTERRUPT_DATA, CUSBDataEvent);
wxDEFINE_EVENT(EVT_USB_PORT_NOTICE, CUSBNoticeEvent);

// wxEvent takes the id before the type, the reverse of the order here.
CUSBEvent::CUSBEvent(wxEventType type, int id, std::uint8_t slot, CUSBPort* source)
    : wxEvent(id, type), m_slot(slot), m_source(source) {}

// Carries NoSlot in every case, so a handler tells ports apart by GetSource.
CUSBNoticeEvent::CUSBNoticeEvent(wxEventType type, int id, CUSBPort* source) : CUSBEvent(type, id, NoSlot, source) {}

CUSBResultEvent::CUSBResultEvent(wxEventType type, int id, std::uint8_t slot, CUSBPort* source)
    : CUSBEvent(type, id, slot, source) {}

CUSBDataEvent::CUSBDataEvent(wxEventType type, int id, std::uint8_t slot, CUSBPort* source)
    : CUSBResultEvent(type, id, slot, source) {}

// Clone comes through here. The base copy brings slot, source and result; the bytes need a new
// buffer, since a unique_ptr cannot be copied.
CUSBDataEvent::CUSBDataEvent(const CUSBDataEvent& other)
    : CUSBResultEvent(other), m_length(other.m_length), m_context(other.m_context) {
  if (other.m_data) {
    m_data.reset(new std::uint8_t[m_length]);
    std::copy(other.m_data.get(), other.m_data.get() + m_length, m_data.get());
  }
}

// The old buffer goes even when data is null, so earlier bytes never appear under the new length:
// SetData(nullptr, 64) leaves GetLength at 64 and GetData null.
void CUSBDataEvent::SetData(const std::uint8_t* data, std::size_t length) {
  m_length = static_cast<std::uint32_t>(length);
  m_data.reset();
  if (data != nullptr) {
    m_data.reset(new std::uint8_t[length]);
    std::copy(data, data + length, m_data.get());
  }
}

} // namespace Ostra::USB
