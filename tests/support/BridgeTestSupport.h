#pragma once
// Tests of the USB event bridge: a handler that records every USB event reaching it and passes it
// on along the chain, and a fixture with a bridge over a private bus with simulated devices.

#include "tests/support/CTempBusRoot.h"
#include "tests/support/USBManTestSupport.h"
#include "tests/support/WxPump.h"
#include "usb/CUSBEvent.h"
#include "usb/CUSBManHandler.h"
#include "usb/CUSBPort.h"

#include <wx/event.h>

#include <memory>
#include <string>
#include <vector>

namespace BridgeTest {

using USBManTest::Bytes;

struct RecordedEvent {
  wxEventType type;
  int id;
  int slot;
  Ostra::USB::CUSBPort* source;
  Ostra::USB::USBResult result;
  Bytes data;
  bool hasData;
  std::uint32_t length;
  std::uintptr_t context;
};

class CEventRecorder : public wxEvtHandler {
public:
  CEventRecorder() {
    using namespace Ostra::USB;
    for (wxEventType type : {EVT_USB_DEVICE_ARRIVED, EVT_USB_DEVICE_REMOVED, EVT_USB_MANAGER_ERROR, EVT_USB_PORT_OPENED,
                             EVT_USB_PORT_REMOVED})
      Bind(wxEventTypeTag<CUSBEvent>(type), &CEventRecorder::OnEvent, this);
    Bind(EVT_USB_PORT_ERROR, &CEventRecorder::OnResultEvent, this);
    for (wxEventType type : {EVT_USB_READ_DONE, EVT_USB_WRITE_DONE, EVT_USB_INTERRUPT_DATA})
      Bind(wxEventTypeTag<CUSBDataEvent>(type), &CEventRecorder::OnDataEvent, this);
  }

  std::vector<RecordedEvent> Of(wxEventType type) const {
    std::vector<RecordedEvent> found;
    for (const RecordedEvent& e : events)
      if (e.type == type)
        found.push_back(e);
    return found;
  }
  std::size_t Count(wxEventType type) const { return Of(type).size(); }

  std::vector<RecordedEvent> events;

private:
  void OnEvent(Ostra::USB::CUSBEvent& e) { Record(e, {}, nullptr, 0, 0); }
  void OnResultEvent(Ostra::USB::CUSBResultEvent& e) { Record(e, e.GetResult(), nullptr, 0, 0); }
  void OnDataEvent(Ostra::USB::CUSBDataEvent& e) {
    Record(e, e.GetResult(), e.GetData(), e.GetLength(), e.GetContext());
  }

  void Record(Ostra::USB::CUSBEvent& e, Ostra::USB::USBResult result, const std::uint8_t* data, std::uint32_t length,
              std::uintptr_t context) {
    events.push_back({e.GetEventType(), e.GetId(), e.GetSlot(), e.GetSource(), result,
                      data ? Bytes(data, data + length) : Bytes(), data != nullptr, length, context});
    e.Skip(); // on along the chain, as an unhandled event would go
  }
};

// The window at the end of the chain, a sink in front of it (where the packet port stands in the
// program), the bridge and its port, and simulated devices on a private bus.
class CBridgeFixture : public TestSupport::BusTest {
protected:
  ~CBridgeFixture() override {
    m_echo.Open();
    m_port.reset();
    if (m_manager)
      m_manager->RemoveHandler(&m_portSink);
    m_manager.reset();
    m_devices.clear();
    wxtest::PumpPending();
  }

  void StartManager() { m_manager = std::make_unique<Ostra::USB::CUSBManHandler>(&m_window, -1); }

  void CreatePort(Ostra::USB::USBDeviceSelector selector = {4, 0}) {
    m_manager->PushHandler(&m_portSink);
    m_port = m_manager->CreatePort(selector, &m_portSink, -1);
  }

  Sim::CSimUSBDevice& AddDevice(std::uint16_t productId = USBManTest::ProductInstrument) {
    auto device = std::make_unique<Sim::CSimUSBDevice>(Ostra::USB::USBInterfaceClasses[0].guid,
                                                       "dev" + std::to_string(m_devices.size()),
                                                       USBManTest::IdentityWithProduct(productId));
    device->SetBulkHandler(&m_echo);
    m_devices.push_back(std::move(device));
    return *m_devices.back();
  }

  Sim::CSimUSBDevice& Plug(std::uint16_t productId = USBManTest::ProductInstrument) {
    Sim::CSimUSBDevice& device = AddDevice(productId);
    EXPECT_TRUE(device.Plug());
    return device;
  }

  CEventRecorder m_window;
  CEventRecorder m_portSink;
  USBManTest::CEchoHandler m_echo;
  std::vector<std::unique_ptr<Sim::CSimUSBDevice>> m_devices;
  std::unique_ptr<Ostra::USB::CUSBManHandler> m_manager;
  std::unique_ptr<Ostra::USB::CUSBPort> m_port;
};

} // namespace BridgeTest
