// The packet port over USB: decoding received transfers, reporting failures, the two-way mapping
// of USB results, connection events, and packets travelling through the real manager threads to
// a simulated device and back.

#include "msg/CPortEvent.h"
#include "msg/CUSBPacketPort.h"
#include "platform/DeviceFile.h"
#include "platform/SystemError.h"
#include "tests/support/FakePacketPort.h"
#include "tests/support/BridgeTestSupport.h"

#include <array>
#include <memory>

using namespace Ostra::USB;
using wxtest::PumpPending;
using wxtest::PumpUntil;

namespace {

// Stands in for a real protocol and keeps the arguments of its callbacks, so that a test can
// compare counts and contents after the port has run. Nothing here locks; the tests read these
// vectors on the thread that pumps the events.
class CRecordingProtocol : public CProtocol {
public:
  CRecordingProtocol(CProtocolPort* port, uint32_t index) : CProtocol(port), m_index(index) {}

  // Reads exactly bodyLength bytes, so the stream must already stand at the first body byte. For
  // Frame(2, 9, {0xAB, 0xCD}) the loop runs twice and keeps AB CD.
  void Decode(CBitStream& stream, const PacketHeader& header) override {
    Bytes body;
    for (uint32_t i = 0; i < header.bodyLength; ++i)
      body.push_back(stream.Read8());
    received.push_back({header, body});
  }
  // Asks the port for its size inside the callback itself. A size set after the call would leave a
  // wrong entry here, which a later look at the port could not reveal.
  void OnConnected() override { sizeAtConnect.push_back(GetPort()->GetMaxPacketSize()); }
  void OnDisconnected() override { ++disconnected; }
  void OnError(const ProtocolError& error) override { errors.push_back(error); }
  void OnOpenFailed(const ProtocolError& error) override { openFailures.push_back(error); }
  void OnSendComplete() override { ++sendsCompleted; }
  uint32_t GetIndex() const override { return m_index; }

  struct Received {
    PacketHeader header;
    Bytes body;
  };
  std::vector<Received> received;
  std::vector<uint32_t> sizeAtConnect;
  std::vector<ProtocolError> errors;
  std::vector<ProtocolError> openFailures;
  int disconnected = 0;
  int sendsCompleted = 0;

private:
  uint32_t m_index;
};

// Takes the window's place as receiver of the three port events. Type and text are copied into a
// Record, because the event object need not outlive the handler.
class CPortEventRecorder : public wxEvtHandler {
public:
  CPortEventRecorder() {
    for (wxEventType type : {EVT_PORT_ERROR, EVT_PORT_CONNECTED, EVT_PORT_DISCONNECTED})
      Bind(wxEventTypeTag<CPortEvent>(type), &CPortEventRecorder::OnEvent, this);
  }
  struct Record {
    wxEventType type;
    wxString text;
  };
  std::vector<Record> events;

private:
  void OnEvent(CPortEvent& event) { events.push_back({event.GetEventType(), event.GetText()}); }
};

// The instrument's side: keeps what arrives and answers with a packet of its own.
class CAnsweringDevice : public Sim::CSimBulkHandler {
public:
  explicit CAnsweringDevice(Bytes answer) : m_answer(std::move(answer)) {}
  // The lock covers the record alone and is released before the answer is queued, so m_mutex is
  // not held while the device does its own work. m_answer is const and needs no lock.
  int32_t OnBulkOut(Sim::CSimUSBDevice& device, const uint8_t* data, size_t length) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_received.emplace_back(data, data + length);
    }
    device.QueueBulkIn(m_answer);
    return 0;
  }
  // Gives a copy made under the lock, so the test can go through it while the device may still be
  // adding transfers.
  std::vector<Bytes> Received() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
  }

private:
  const Bytes m_answer;
  std::mutex m_mutex;
  std::vector<Bytes> m_received;
};

// The window (a recorder), the bridge, the packet port for {4, 0} and a recording protocol in
// every one of the eleven slots.
class USBPacketPortTest : public TestSupport::BusTest {
protected:
  // The order matters: protocols leave while the port still exists, and the port goes before the
  // manager it was built on. The null check serves tests that fill one slot or none. The last pump
  // runs events still queued for m_window, which is alive until this body ends.
  ~USBPacketPortTest() override {
    for (auto& protocol : m_protocols)
      if (protocol)
        m_port->Unregister(protocol.get());
    m_port.reset();
    m_manager.reset();
    m_devices.clear();
    PumpPending();
  }

  // Builds manager, port and protocols in the order of their dependence: the port takes a
  // reference to the manager, and the protocols take the port. A test that wants the instrument
  // present from the beginning calls Plug() first.
  void Start() {
    m_manager = std::make_unique<CUSBManHandler>(&m_window, -1);
    m_port = std::make_unique<CUSBPacketPort>(*m_manager, USBDeviceSelector{4, 0}, &m_window);
    for (uint32_t i = 0; i < Packet::kProtocolCount; ++i) {
      m_protocols[i] = std::make_unique<CRecordingProtocol>(m_port.get(), i);
      m_port->Register(m_protocols[i].get());
    }
  }

  // The name ends in the number of devices made so far, so the first is "orla0" and a second
  // "orla1". Unplugged devices stay in the vector, which keeps names from repeating within a test.
  // The handler is set before plugging, so no transfer can come ahead of it, and it stays the
  // caller's to own.
  Sim::CSimUSBDevice& Plug(Sim::CSimBulkHandler* handler = nullptr) {
    m_devices.push_back(
        std::make_unique<Sim::CSimUSBDevice>(USBInterfaceClasses[0].guid, "orla" + std::to_string(m_devices.size())));
    if (handler)
      m_devices.back()->SetBulkHandler(handler);
    EXPECT_TRUE(m_devices.back()->Plug());
    return *m_devices.back();
  }

  // Hands the port a USB event as the toolkit would, on this thread.
  void Deliver(wxEvent& event) { m_port->ProcessEvent(event); }
  // Bytes go into the event for a successful result alone; with a failure the argument is ignored,
  // so callers pass {}.
  void DeliverRead(const Bytes& bytes, USBResult result = {USBResultCode::Success, 0}) {
    CUSBDataEvent read(EVT_USB_READ_DONE, -1);
    read.SetResult(result);
    if (result.code == USBResultCode::Success)
      read.SetData(bytes.data(), bytes.size());
    Deliver(read);
  }

  // Pumps first, because the port's events reach the window through the event queue. The list
  // grows over the whole test unless the test clears m_window.events.
  std::vector<CPortEventRecorder::Record> PortEvents() {
    PumpPending();
    return m_window.events;
  }

  CPortEventRecorder m_window;
  std::unique_ptr<CAnsweringDevice> m_instrument; // outlives the devices' threads
  std::vector<std::unique_ptr<Sim::CSimUSBDevice>> m_devices;
  std::unique_ptr<CUSBManHandler> m_manager;
  std::unique_ptr<CUSBPacketPort> m_port;
  std::array<std::unique_ptr<CRecordingProtocol>, Packet::kProtocolCount> m_protocols;
};

TEST_F(USBPacketPortTest, AValidPacketReachesItsProtocolOnceAndPostsNothing) {
  Start();
  // The first argument picks the protocol slot and the second is the message type, which comes
  // back in the decoded header.
  DeliverRead(Frame(2, 9, {0xAB, 0xCD}));
  ASSERT_EQ(m_protocols[2]->received.size(), 1u);
  EXPECT_EQ(m_protocols[2]->received[0].header.messageType, 9u);
  EXPECT_EQ(m_protocols[2]->received[0].body, (Bytes{0xAB, 0xCD}));
  // Slot 2 is included in the check for errors but not in the check for stray packets.
  for (uint32_t i = 0; i < Packet::kProtocolCount; ++i) {
    EXPECT_TRUE(m_protocols[i]->errors.empty());
    if (i != 2) {
      EXPECT_TRUE(m_protocols[i]->received.empty());
    }
  }
  EXPECT_TRUE(PortEvents().empty());
}

TEST_F(USBPacketPortTest, ADamagedPacketIsBroadcastAndPostedAndTheNextGoodOneDecodes) {
  Start();
  Bytes damaged = Frame(2, 9, {0xAB, 0xCD});
  // Flips one bit in the CRC, which ends the frame. The header still names protocol 2, yet the
  // error is expected in all slots and not in slot 2 alone.
  damaged.back() ^= 0x01;
  DeliverRead(damaged);
  for (const auto& protocol : m_protocols) {
    ASSERT_EQ(protocol->errors.size(), 1u);
    EXPECT_EQ(protocol->errors[0].code, ProtocolError::kMessageCrcError);
    EXPECT_TRUE(protocol->received.empty());
  }
  ASSERT_EQ(PortEvents().size(), 1u);
  EXPECT_EQ(PortEvents()[0].type, EVT_PORT_ERROR);
  EXPECT_EQ(PortEvents()[0].text, "Message CRC error");

  DeliverRead(Frame(2, 9, {0x01}));
  EXPECT_EQ(m_protocols[2]->received.size(), 1u);
}

// One failed USB event and what it should lead to: the code the protocols get, if they get one.
// The window is expected to get its text in either case.
struct FailureCase {
  const char* name;
  wxEventType type;
  USBResult result;
  uint32_t broadcast; // 0: nothing is broadcast
};

TEST_F(USBPacketPortTest, USBFailuresAreBroadcastAsCodesAndPostedAsText) {
  Start();
  // Protocol codes are the USB codes moved up by 12: ReadFailed is 7 and arrives as 19. The
  // made-up 40 matches no known result, so it arrives as the catch-all 45 and not as 52.
  const FailureCase cases[] = {
      {"failed bulk read", EVT_USB_READ_DONE, {USBResultCode::ReadFailed, 5}, 19},
      {"failed write", EVT_USB_WRITE_DONE, {USBResultCode::WriteFailed, 32}, 20},
      {"failed interrupt read", EVT_USB_INTERRUPT_DATA, {USBResultCode::InterruptReadFailed, 0}, 21},
      {"unknown failure", EVT_USB_READ_DONE, {static_cast<USBResultCode>(40), 0}, 45},
      {"port error", EVT_USB_PORT_ERROR, {USBResultCode::PostMessageFailed, 0}, 0},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both recorders are emptied before every case, so the counts of one below belong to this
    // case.
    for (auto& protocol : m_protocols)
      protocol->errors.clear();
    m_window.events.clear();
    std::unique_ptr<CUSBResultEvent> event;
    // Port errors travel as plain result events and transfers as data events. The base pointer
    // lets the rest of the loop treat them alike.
    if (c.type == EVT_USB_PORT_ERROR)
      event = std::make_unique<CUSBResultEvent>(c.type, -1);
    else
      event = std::make_unique<CUSBDataEvent>(c.type, -1);
    event->SetResult(c.result);
    Deliver(*event);

    for (const auto& protocol : m_protocols) {
      if (c.broadcast == 0) {
        EXPECT_TRUE(protocol->errors.empty());
        continue;
      }
      ASSERT_EQ(protocol->errors.size(), 1u);
      EXPECT_EQ(protocol->errors[0].code, c.broadcast);
      // The system error passes through as the detail without being shifted like the code.
      EXPECT_EQ(protocol->errors[0].detail, c.result.systemError);
    }
    ASSERT_EQ(PortEvents().size(), 1u);
    EXPECT_EQ(PortEvents()[0].type, EVT_PORT_ERROR);
    EXPECT_EQ(PortEvents()[0].text, wxString::FromUTF8(USBResultText(c.result)));
  }
}

// A controller may end a transfer with an error after the system has already reported the device
// gone: that failure says nothing new and leaves what the removal said alone, until the next
// opening.
TEST_F(USBPacketPortTest, TransferFailuresAfterTheRemovalAreLeftUnsaidUntilTheNextOpening) {
  Start();
  // Delivered by hand, with no device behind it: the port has to remember the removal from this
  // event.
  CUSBEvent removed(EVT_USB_PORT_REMOVED, -1);
  Deliver(removed);
  const std::pair<wxEventType, USBResult> failures[] = {
      {EVT_USB_READ_DONE, {USBResultCode::ReadFailed, 19}},
      {EVT_USB_WRITE_DONE, {USBResultCode::WriteFailed, 19}},
      {EVT_USB_INTERRUPT_DATA, {USBResultCode::InterruptReadFailed, 19}},
  };
  PortEvents(); // the removal's own
  // The pump above must come before this clear. An event still in the queue would otherwise land
  // in the emptied list and be counted against the failures below.
  m_window.events.clear();
  for (const auto& failure : failures) {
    CUSBDataEvent event(failure.first, -1);
    event.SetResult(failure.second);
    Deliver(event);
  }
  for (const auto& protocol : m_protocols)
    EXPECT_TRUE(protocol->errors.empty());
  EXPECT_TRUE(PortEvents().empty());
  // The opening ends the silence: the same read failure that went unsaid above now gives one error
  // to the protocol and one event to the window.
  CUSBEvent opened(EVT_USB_PORT_OPENED, -1);
  Deliver(opened);
  PortEvents();
  m_window.events.clear();
  DeliverRead({}, {USBResultCode::ReadFailed, 19});
  EXPECT_EQ(m_protocols[0]->errors.size(), 1u);
  ASSERT_EQ(PortEvents().size(), 1u);
  EXPECT_EQ(PortEvents()[0].type, EVT_PORT_ERROR);
}

// Only an opening fails with these: the protocols hear why the instrument is not theirs, with
// the result's code; the window gets the text as for every port error.
TEST_F(USBPacketPortTest, FailedOpeningsReachTheProtocolsAsSuch) {
  Start();
  // The third case arrives by the same event type but is no failed opening, so the protocols stay
  // untold while the window still gets its text.
  const struct {
    USBResult result;
    uint32_t told; // 0: not told
  } cases[] = {{{USBResultCode::AlreadyOpened, 0}, 14},
               {{USBResultCode::OpenFailed, 13}, 13},
               {{USBResultCode::PostMessageFailed, 0}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int32_t>(c.result.code));
    for (auto& protocol : m_protocols)
      protocol->openFailures.clear();
    m_window.events.clear();
    CUSBResultEvent event(EVT_USB_PORT_ERROR, -1);
    event.SetResult(c.result);
    Deliver(event);
    for (const auto& protocol : m_protocols) {
      // A failed opening goes to OnOpenFailed and must not also appear as an ordinary error. The
      // errors are not cleared between cases, so one stray entry would fail the later ones too.
      EXPECT_TRUE(protocol->errors.empty());
      if (c.told == 0) {
        EXPECT_TRUE(protocol->openFailures.empty());
        continue;
      }
      ASSERT_EQ(protocol->openFailures.size(), 1u);
      EXPECT_EQ(protocol->openFailures[0].code, c.told);
      EXPECT_EQ(protocol->openFailures[0].detail, c.result.systemError);
    }
    ASSERT_EQ(PortEvents().size(), 1u);
    EXPECT_EQ(PortEvents()[0].text, wxString::FromUTF8(USBResultText(c.result)));
  }
}

TEST(USBPacketPortCodes, MapBothWays) {
  // Zero stays zero and known results move up by 12, as 25 to 37 and 32 to 44. Values from 34 on
  // and negative ones all fall on 45.
  const std::pair<int32_t, uint32_t> toProtocol[] = {{0, 0},   {1, 13},  {7, 19},  {9, 21},  {25, 37},
                                                     {32, 44}, {33, 45}, {34, 45}, {40, 45}, {-1, 45}};
  for (const auto& [usb, protocol] : toProtocol)
    EXPECT_EQ(CUSBPacketPort::ProtocolCodeFromUSB(static_cast<USBResultCode>(usb)), protocol) << usb;
  // The way back takes 12 off, so 13 gives 1 and 44 gives 32. Codes 1 and 12 lie below the shifted
  // range and 100 above it; they give 34. The trip is not lossless at the top: 33 becomes 45,
  // which comes back as 34.
  const std::pair<uint32_t, int32_t> toUSB[] = {{0, 0},   {1, 34},  {12, 34}, {13, 1},
                                                {37, 25}, {44, 32}, {45, 34}, {100, 34}};
  for (const auto& [protocol, usb] : toUSB)
    EXPECT_EQ(static_cast<int32_t>(CUSBPacketPort::USBCodeFromProtocol(protocol)), usb) << protocol;
}

TEST_F(USBPacketPortTest, ErrorTextsOfUSBCodesAreTheUSBResultsTexts) {
  Start();
  // The port turns the code back before asking for the text: 37 less 12 is USB result 25, and the
  // detail 5 becomes its system error.
  EXPECT_EQ(m_port->GetErrorText({37, 5}), USBResultText({static_cast<USBResultCode>(25), 5}));
  EXPECT_EQ(m_port->GetErrorText({45, 0}), USBResultText({USBResultCode::NoResult, 0}));
  EXPECT_EQ(m_port->ErrorText({19, 5}), USBResultText({USBResultCode::ReadFailed, 5}));
}

TEST_F(USBPacketPortTest, AWriteCompletionReachesOnlyTheSender) {
  Start();
  CUSBDataEvent done(EVT_USB_WRITE_DONE, -1);
  done.SetResult({USBResultCode::Success, 0});
  // The context carries the sender's address as an integer, and from it the port knows which
  // protocol to tell.
  done.SetContext(reinterpret_cast<uintptr_t>(m_protocols[6].get()));
  Deliver(done);
  for (uint32_t i = 0; i < Packet::kProtocolCount; ++i)
    EXPECT_EQ(m_protocols[i]->sendsCompleted, i == 6 ? 1 : 0);

  // A sender that has left the port hears nothing.
  m_port->Unregister(m_protocols[6].get());
  // The event still holds the address of slot 6, so the port must look it up among the registered
  // protocols before calling it. The object itself lives on in the fixture, which lets the test
  // read its count. The destructor unregisters it once more, so Unregister has to bear a protocol
  // that has already left.
  Deliver(done);
  EXPECT_EQ(m_protocols[6]->sendsCompleted, 1);
  EXPECT_TRUE(PortEvents().empty());
}

TEST_F(USBPacketPortTest, SendingWithoutAnInstrumentIsReportedAsAFailedWrite) {
  Start();
  uint8_t bytes[] = {0, 0, 0, 18};
  CBitStream stream(bytes, sizeof bytes * 8);
  // Positions count in bits. The stream is left at its end, 32 here, as it would stand after its
  // four bytes had been written.
  stream.SetPos(sizeof bytes * 8);
  m_protocols[7]->Send(stream);
  // Checked with no pumping in between: the protocol hears of the failure before Send returns,
  // while the window's event still has to go through the queue.
  ASSERT_EQ(m_protocols[7]->errors.size(), 1u);
  EXPECT_EQ(m_protocols[7]->errors[0].code, 20u);
  // No device: the protocols may take it for one that has left.
  EXPECT_TRUE(m_port->IsDeviceGone(m_protocols[7]->errors[0]));
  ASSERT_EQ(PortEvents().size(), 1u);
  EXPECT_EQ(PortEvents()[0].text,
            wxString::FromUTF8(USBResultText({USBResultCode::WriteFailed, Platform::Error::DeviceGone})));
}

TEST_F(USBPacketPortTest, ThePacketSizeIsSetBeforeTheProtocolsHearOfTheConnection) {
  // Plugged before Start(), so the port finds the instrument while it is being constructed.
  Plug();
  Start();
  // The device is open at once, but the size is still 0: the news of the opening waits in the
  // event queue until the test pumps.
  EXPECT_EQ(m_port->GetMaxPacketSize(), 0u);
  EXPECT_TRUE(m_port->IsDeviceOpen());
  ASSERT_TRUE(PumpUntil([&] { return !m_protocols[7]->sizeAtConnect.empty(); }));
  EXPECT_EQ(m_protocols[7]->sizeAtConnect, (std::vector<uint32_t>{4096}));
  ASSERT_EQ(PortEvents().size(), 1u);
  EXPECT_EQ(PortEvents()[0].type, EVT_PORT_CONNECTED);
  EXPECT_EQ(PortEvents()[0].text, "Orla Tessa");
  const auto info = m_port->GetDeviceInfo();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->firmwareVersion, 112);
  EXPECT_EQ(info->firmwareBuild, 228);
  EXPECT_EQ(info->productName, "Orla Tessa");

  m_devices.back()->Unplug();
  ASSERT_TRUE(PumpUntil([&] { return m_protocols[7]->disconnected == 1; }));
  EXPECT_FALSE(m_port->IsDeviceOpen());
  // Follows on from the callback: by the time a protocol has heard of the disconnection, the port
  // no longer offers the old device's data.
  EXPECT_FALSE(m_port->GetDeviceInfo().has_value()) << "the port gave up the device first";
  // Awaited on its own, since the window's event may come after the protocol's callback. The check
  // for an empty list guards back().
  EXPECT_TRUE(
      PumpUntil([&] { return !m_window.events.empty() && m_window.events.back().type == EVT_PORT_DISCONNECTED; }));
  EXPECT_EQ(m_window.events.back().text, "");
}

TEST_F(USBPacketPortTest, PacketsTravelByteForByteThroughTheManagerThreads) {
  // Control protocol, channel 0, type 3, body 00 00 00 01 and its CRC, as the instrument sends it.
  const Bytes answer = Frame(7, 3, {0x00, 0x00, 0x00, 0x01});
  // Kept in the fixture and not in this function, because the device calls it from its own thread
  // until it is destroyed.
  m_instrument = std::make_unique<CAnsweringDevice>(answer);
  CAnsweringDevice& device = *m_instrument;
  Plug(&device);
  Start();
  // Sends after the connection has been announced, when the packet size is known to be set.
  ASSERT_TRUE(PumpUntil([&] { return !m_protocols[7]->sizeAtConnect.empty(); }));

  // Written out: length 22, protocol 7, channel 0, type 2, body 00 00 00 04, CRC.
  Bytes request{0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x44, 0xFA};
  CBitStream stream(request.data(), static_cast<uint32_t>(request.size() * 8));
  stream.SetPos(static_cast<uint32_t>(request.size() * 8));
  m_protocols[7]->Send(stream);

  // The write's completion and the instrument's answer are separate events and may come in either
  // order, so the wait is for both.
  ASSERT_TRUE(PumpUntil([&] { return m_protocols[7]->sendsCompleted == 1 && !m_protocols[7]->received.empty(); }));
  // All 22 bytes arrive as one transfer, neither split nor joined with anything else.
  ASSERT_EQ(device.Received().size(), 1u);
  EXPECT_EQ(device.Received()[0], request);
  EXPECT_EQ(m_protocols[7]->received[0].header.messageType, 3u);
  EXPECT_EQ(m_protocols[7]->received[0].body, (Bytes{0x00, 0x00, 0x00, 0x01}));
  for (const auto& protocol : m_protocols)
    EXPECT_TRUE(protocol->errors.empty());
}

TEST_F(USBPacketPortTest, AnInstrumentThatCannotBeOpenedAtStartIsReportedAndOpensWhenPluggedInAgain) {
  // A reference to the device object and not to its place in m_devices, so it stays valid when the
  // second Plug() makes the vector grow.
  Sim::CSimUSBDevice& held = Plug();
  // Start() is not used here: the other opening has to fall between the manager, which lists the
  // instrument, and the port, which tries to open it.
  m_manager = std::make_unique<CUSBManHandler>(&m_window, -1);
  // Another program holds the instrument after it was listed.
  Platform::DeviceHandle other = Platform::OpenDevice(held.GetPath(), Platform::OpenMode::Plain);
  ASSERT_NE(other, Platform::InvalidDevice);
  m_port = std::make_unique<CUSBPacketPort>(*m_manager, USBDeviceSelector{4, 0}, &m_window);
  EXPECT_FALSE(m_port->IsDeviceOpen());
  // The protocols, registered after the port, still hear of it.
  m_protocols[7] = std::make_unique<CRecordingProtocol>(m_port.get(), 7);
  // The opening failed in the port's constructor, when no protocol was registered. The port must
  // keep the failure for those that join later, or slot 7 would never learn of it.
  m_port->Register(m_protocols[7].get());
  ASSERT_EQ(PortEvents().size(), 1u);
  EXPECT_EQ(PortEvents()[0].type, EVT_PORT_ERROR);
  EXPECT_EQ(PortEvents()[0].text, wxString::FromUTF8(USBResultText({USBResultCode::AlreadyOpened, 0})));
  ASSERT_EQ(m_protocols[7]->openFailures.size(), 1u);
  EXPECT_EQ(m_protocols[7]->openFailures[0].code, 14u);
  Platform::CloseDevice(other);

  held.Unplug();
  // Comes back as "orla1", a new device to the bus. The port is not told to try again; pumping the
  // events must be enough for it to open.
  Plug();
  ASSERT_TRUE(PumpUntil([&] { return m_port->IsDeviceOpen(); }));
  // back() needs no guard here, as the error from the failed opening is still in the list.
  EXPECT_TRUE(PumpUntil([&] { return m_window.events.back().type == EVT_PORT_CONNECTED; }));
}

} // namespace
