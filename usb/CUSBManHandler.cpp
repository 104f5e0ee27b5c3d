#include "usb/CUSBManHandler.h"

#include "usb/CUSBEvent.h"
#include "usb/CUSBEventQueue.h"
#include "usb/CUSBPort.h"

#include <utility>

namespace Ostra::USB {

namespace {
CUSBManHandler* g_instance = nullptr;
wxDEFINE_EVENT(EVT_USB_RUN_HIDDEN_WINDOW, wxCommandEvent);
} // namespace

CUSBManHandler::CUSBManHandler(wxEvtHandler* sink, int id) : CUSBEvtHandler(sink, id) {
  g_instance = this;
  m_manager = std::make_unique<CUSBMan>(this, PortCount);
  CUSBEventQueue::Get().AttachLoop();
  // Wakes come from worker threads; the hidden window's messages must run on the GUI thread,
  // so the wake only queues an event for this handler, behind the USB events posted before it
  // (a read restart behind the finished read). Events still queued when the handler goes are
  // dropped with it.
  Bind(EVT_USB_RUN_HIDDEN_WINDOW, [this](wxCommandEvent&) { RunHiddenWindow(); });
  m_manager->SetWakeHandler([this] { PostToSelf(std::make_unique<wxCommandEvent>(EVT_USB_RUN_HIDDEN_WINDOW)); });
  (void)m_manager->BuildDeviceList();
}

CUSBManHandler::~CUSBManHandler() {
  // The worker threads may still wake this handler until the manager has ended them.
  m_manager.reset();
  CUSBEventQueue::Get().DetachLoop();
  if (g_instance == this)
    g_instance = nullptr;
}

CUSBManHandler* CUSBManHandler::GetInstance() { return g_instance; }

void CUSBManHandler::RunHiddenWindow() { m_manager->DispatchMessages(); }

std::unique_ptr<CUSBPort> CUSBManHandler::CreatePort(const USBDeviceSelector& selector, wxEvtHandler* sink, int id) {
  for (int s = 0; s < m_manager->GetPortCount(); ++s) {
    const CUSBDeviceInfo* record = m_manager->GetDeviceInfo(s);
    if (record != nullptr && m_manager->HasDevice(s) && record->Matches(selector) && !m_manager->IsPortOpen(s))
      return std::unique_ptr<CUSBPort>(new CUSBPort(*this, s, selector, sink, id));
  }
  // The device wanted may be the one another program holds: its record could not be read.
  if (m_manager->IsDeviceHeld())
    throw XUSBException(m_manager->GetRefusal());
  return CreateUnattachedPort(selector, sink, id);
}

std::unique_ptr<CUSBPort> CUSBManHandler::CreateUnattachedPort(const USBDeviceSelector& selector, wxEvtHandler* sink,
                                                               int id) {
  std::unique_ptr<CUSBPort> port(new CUSBPort(*this, selector, sink, id));
  if (!m_untoldUnavailable.empty())
    port->PostUnavailable(std::exchange(m_untoldUnavailable, std::string()));
  return port;
}

void CUSBManHandler::PostSlotEvent(wxEventType type, int slot) {
  PostUSBEvent(std::make_unique<CUSBEvent>(type, GetEventId(), static_cast<std::uint8_t>(slot)));
}

void CUSBManHandler::OnDeviceArrival(int slot) { PostSlotEvent(EVT_USB_DEVICE_ARRIVED, slot); }

void CUSBManHandler::OnCompletionsBegin() { CUSBEventQueue::Get().Hold(); }

void CUSBManHandler::OnCompletionsEnd() { CUSBEventQueue::Get().Release(); }

void CUSBManHandler::OnDeviceRemoval(int slot) { PostSlotEvent(EVT_USB_DEVICE_REMOVED, slot); }

void CUSBManHandler::OnManagerError(const USBResult& result) {
  if (result.code != USBResultCode::AlreadyOpened && result.code != USBResultCode::OpenFailed) {
    PostSlotEvent(EVT_USB_MANAGER_ERROR, NoSlot);
    return;
  }
  // Called on the GUI thread by the device-change pass, so the chain holds still.
  for (wxEvtHandler* h = GetChainHead(); h != nullptr; h = h->GetNextHandler()) {
    auto* port = dynamic_cast<CUSBPort*>(h);
    if (port != nullptr && !port->IsAttached())
      port->PostOpenFailure(result);
  }
}

void CUSBManHandler::OnUsbUnavailable(const std::string& reason) {
  bool told = false;
  for (wxEvtHandler* h = GetChainHead(); h != nullptr; h = h->GetNextHandler()) {
    auto* port = dynamic_cast<CUSBPort*>(h);
    if (port != nullptr && !port->IsAttached()) {
      port->PostUnavailable(reason);
      told = true;
    }
  }
  // The first pass runs before anyone has asked for a port.
  m_untoldUnavailable = told ? std::string() : reason;
}

void CUSBManHandler::OnDeviceListPassEnded() {
  for (wxEvtHandler* h = GetChainHead(); h != nullptr; h = h->GetNextHandler()) {
    auto* port = dynamic_cast<CUSBPort*>(h);
    if (port != nullptr && !port->IsAttached())
      port->CheckLeftSocket();
  }
}

} // namespace Ostra::USB
