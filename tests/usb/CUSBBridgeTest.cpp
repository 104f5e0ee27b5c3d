// The USB event bridge through a real manager, its worker threads and the toolkit's event queue,
// with simulated devices on a private bus.

#include "tests/support/BridgeTestSupport.h"
#include "platform/DeviceFile.h"
#include "usb/CUSBEventQueue.h"
#include "usb/USBDriverInterface.h"

#include <cerrno>
#include <stdexcept>
#include <thread>

using namespace Ostra::USB;
using namespace BridgeTest;
using wxtest::PumpPending;
using wxtest::PumpUntil;

namespace {

// The tests here drive a real manager over simulated devices and check which bridge events come
// out, in what order and with what contents. Device changes and transfers are noticed on worker
// threads, while their events are recorded only when the test pumps the toolkit's queue, so each
// wait goes through PumpPending or PumpUntil. Events meet the port's own handling first, then
// m_portSink and last m_window, and the counts in those two recorders show how far an event
// travelled. A device plugged in before StartManager is found by the first listing, one plugged in
// later by a later pass.
class BridgeTest : public CBridgeFixture {};

TEST_F(BridgeTest, AnInstrumentPresentAtStartGivesAnAttachedPortAndExactlyOneOpening) {
  Plug();
  StartManager();
  CreatePort();
  ASSERT_TRUE(m_port->IsAttached());
  EXPECT_TRUE(m_port->IsOpen());
  ASSERT_NE(m_port->GetDeviceInfo(), nullptr);
  EXPECT_EQ(m_port->GetDeviceInfo()->GetProductId(), 4u);

  // The port already reports itself open above; pumping only delivers the event that announces it.
  PumpPending();
  const auto opened = m_portSink.Of(EVT_USB_PORT_OPENED);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].source, m_port.get());
  EXPECT_EQ(opened[0].slot, m_port->GetSlot());
  EXPECT_EQ(opened[0].id, -1);
  // The first listing posted its arrival while the window was still the chain head.
  EXPECT_EQ(m_window.Count(EVT_USB_DEVICE_ARRIVED), 1u);
  EXPECT_EQ(m_portSink.Count(EVT_USB_DEVICE_ARRIVED), 0u);
}

TEST_F(BridgeTest, PluggingInOpensTheWaitingPortAndTheArrivalGoesNoFurther) {
  StartManager();
  CreatePort();
  EXPECT_FALSE(m_port->IsAttached());
  EXPECT_FALSE(m_port->IsOpen());
  EXPECT_EQ(m_port->GetDeviceInfo(), nullptr);

  // The manager is already running, so a worker thread has to notice the device. A single pump
  // could come too early, hence the wait with a condition.
  Plug();
  ASSERT_TRUE(PumpUntil([&] { return m_portSink.Count(EVT_USB_PORT_OPENED) == 1; }));
  EXPECT_TRUE(m_port->IsOpen());
  // The port takes an arrival it can use for itself, so neither the sink nor the window behind it
  // sees the raw device event.
  EXPECT_EQ(m_portSink.Count(EVT_USB_DEVICE_ARRIVED), 0u);
  EXPECT_EQ(m_window.Count(EVT_USB_DEVICE_ARRIVED), 0u);
}

TEST_F(BridgeTest, TheArrivalOfAnotherDeviceIsPassedOnAlongTheChain) {
  StartManager();
  CreatePort();
  Plug(USBManTest::ProductWithEvents);
  // The window sits behind the sink in the chain, so once it has the arrival the sink's count is
  // settled as well.
  ASSERT_TRUE(PumpUntil([&] { return m_window.Count(EVT_USB_DEVICE_ARRIVED) == 1; }));
  EXPECT_EQ(m_portSink.Count(EVT_USB_DEVICE_ARRIVED), 1u);
  EXPECT_FALSE(m_port->IsAttached());
  EXPECT_EQ(m_portSink.Count(EVT_USB_PORT_OPENED), 0u);
}

TEST_F(BridgeTest, UnpluggingDetachesAndPluggingInAgainReattachesTheSamePort) {
  Sim::CSimUSBDevice& first = Plug();
  StartManager();
  CreatePort();
  PumpPending();

  first.Unplug();
  // One unplugging gives two events: the port's removal and the device's own removal, which
  // travels on to the window. Waiting for just one could leave the other still queued.
  ASSERT_TRUE(PumpUntil(
      [&] { return m_portSink.Count(EVT_USB_PORT_REMOVED) == 1 && m_window.Count(EVT_USB_DEVICE_REMOVED) == 1; }));
  EXPECT_EQ(m_portSink.Of(EVT_USB_PORT_REMOVED)[0].source, m_port.get());
  EXPECT_FALSE(m_port->IsAttached());
  EXPECT_EQ(m_port->GetDeviceInfo(), nullptr);

  Plug();
  // The count is two because the opening from CreatePort was recorded before the unplugging; index
  // 1 below is therefore the reattachment.
  ASSERT_TRUE(PumpUntil([&] { return m_portSink.Count(EVT_USB_PORT_OPENED) == 2; }));
  EXPECT_EQ(m_portSink.Of(EVT_USB_PORT_OPENED)[1].source, m_port.get());
  EXPECT_TRUE(m_port->IsOpen());
}

TEST_F(BridgeTest, WritesAndReadsArriveAsEventsFromTheWorkerThreads) {
  Plug();
  StartManager();
  CreatePort();
  const Bytes packet{0x00, 0x00, 0x00, 0x05, 0xA5};
  const std::uintptr_t context = 0x1234;
  m_port->WriteAsync(packet.data(), packet.size(), context);

  // The device echoes the transfer back.
  ASSERT_TRUE(
      PumpUntil([&] { return m_portSink.Count(EVT_USB_WRITE_DONE) == 1 && m_portSink.Count(EVT_USB_READ_DONE) == 1; }));
  const RecordedEvent written = m_portSink.Of(EVT_USB_WRITE_DONE)[0];
  EXPECT_EQ(written.result.code, USBResultCode::Success);
  EXPECT_EQ(written.length, packet.size());
  EXPECT_EQ(written.context, context);
  // A finished write reports its length and the caller's context but carries no bytes; only the
  // read event has a payload.
  EXPECT_FALSE(written.hasData);
  const RecordedEvent read = m_portSink.Of(EVT_USB_READ_DONE)[0];
  EXPECT_EQ(read.result.code, USBResultCode::Success);
  EXPECT_EQ(read.data, packet);
  EXPECT_EQ(read.source, m_port.get());
  // The context given to WriteAsync belongs to that write alone. The read that picks up the echo
  // reports zero.
  EXPECT_EQ(read.context, 0u);
}

TEST_F(BridgeTest, AReadEventKeepsItsOwnCopyOfTheBytes) {
  StartManager();
  CreatePort();
  Bytes buffer{1, 2, 3, 4};
  // Called directly with no device attached, this stands in for the completion of a read, so the
  // test controls the buffer's lifetime.
  m_port->OnReadDone({USBResultCode::Success, 0}, buffer.data(), buffer.size());
  buffer.assign(buffer.size(), 0xEE); // the next read reuses the buffer before the event is handled
  PumpPending();
  ASSERT_EQ(m_portSink.Count(EVT_USB_READ_DONE), 1u);
  EXPECT_EQ(m_portSink.Of(EVT_USB_READ_DONE)[0].data, (Bytes{1, 2, 3, 4}));

  // A clone copies again and outlives its original.
  auto original = std::make_unique<CUSBDataEvent>(EVT_USB_READ_DONE);
  // The buffer holds four bytes of 0xEE since the assign above, which is what the clone must still
  // show at the end.
  original->SetData(buffer.data(), buffer.size());
  std::unique_ptr<wxEvent> clone(original->Clone());
  auto* copy = static_cast<CUSBDataEvent*>(clone.get());
  EXPECT_NE(copy->GetData(), original->GetData());
  // The original goes before the clone is read, so a clone that merely shared the pointer would be
  // reading freed memory.
  original.reset();
  EXPECT_EQ(Bytes(copy->GetData(), copy->GetData() + copy->GetLength()), Bytes(4, 0xEE));
}

TEST_F(BridgeTest, AnOpeningThatFailsOnArrivalIsReportedAndThePortWaitsForTheNextArrival) {
  StartManager();
  CreatePort({USBManTest::ProductWithEvents, USBDeviceSelector::AnyValue});
  Sim::CSimUSBDevice& stalling = AddDevice(USBManTest::ProductWithEvents);
  // The stall has to be set up before Plug, because the manager may open the device as soon as it
  // appears. It surfaces below as InterruptReadFailed with EPIPE as the system error.
  stalling.SetIoctlReply(IOCTL_READ_INTERRUPT, Sim::SimReply::Stall());
  ASSERT_TRUE(stalling.Plug());

  ASSERT_TRUE(PumpUntil([&] { return m_portSink.Count(EVT_USB_PORT_ERROR) == 1; }));
  const RecordedEvent failed = m_portSink.Of(EVT_USB_PORT_ERROR)[0];
  EXPECT_EQ(failed.result.code, USBResultCode::InterruptReadFailed);
  EXPECT_EQ(failed.result.systemError, static_cast<std::uint32_t>(EPIPE));
  EXPECT_EQ(failed.source, m_port.get());
  EXPECT_FALSE(m_port->IsAttached());
  EXPECT_EQ(m_portSink.Count(EVT_USB_PORT_OPENED), 0u);

  stalling.Unplug();
  // The failed device was never attached, so its removal shows up as a device event at the window.
  // Waiting for it keeps the removal and the next arrival apart as two changes.
  ASSERT_TRUE(PumpUntil([&] { return m_window.Count(EVT_USB_DEVICE_REMOVED) == 1; }));
  Plug(USBManTest::ProductWithEvents);
  ASSERT_TRUE(PumpUntil([&] { return m_portSink.Count(EVT_USB_PORT_OPENED) == 1; }));
  EXPECT_TRUE(m_port->IsOpen());
}

TEST_F(BridgeTest, AnInstrumentWithAnAbsurdPacketSizeIsRefusedWithAClearText) {
  StartManager();
  CreatePort();
  Sim::CSimUSBDevice& device = AddDevice();
  Sim::SimDeviceIdentity identity = device.GetIdentity();
  // The largest 32-bit value. It must be in the identity before the device is plugged in, since
  // the manager judges the device on arrival.
  identity.maxPacketSize = 0xFFFFFFFF;
  device.SetIdentity(identity);
  ASSERT_TRUE(device.Plug());

  // At least one, not exactly one: a later pass may try the device again and report the same
  // refusal. The first report is the one examined.
  ASSERT_TRUE(PumpUntil([&] { return m_portSink.Count(EVT_USB_PORT_ERROR) >= 1; }));
  const RecordedEvent refused = m_portSink.Of(EVT_USB_PORT_ERROR)[0];
  EXPECT_EQ(USBResultText(refused.result), "Device not supported");
  EXPECT_FALSE(m_port->IsAttached());
  EXPECT_EQ(m_portSink.Count(EVT_USB_PORT_OPENED), 0u);
}

// Another program's connection: the instrument cannot be identified, so no port gets it. A port
// created then is refused with the reason, one already waiting hears it at the next pass, and the
// instrument is found once the other program lets go and it is plugged in again.
TEST_F(BridgeTest, AnInstrumentHeldByAnotherProgramIsNamedAsSuchToWhoeverWaitsForIt) {
  Sim::CSimUSBDevice& instrument = Plug();
  // The handle is taken before the manager starts, so even the first listing meets a device that
  // is already held.
  const Platform::DeviceHandle holder = Platform::OpenDevice(instrument.GetPath(), Platform::OpenMode::Plain);
  ASSERT_NE(holder, Platform::InvalidDevice);
  StartManager();
  m_manager->PushHandler(&m_portSink);
  try {
    m_port = m_manager->CreatePort({USBManTest::ProductInstrument, 0}, &m_portSink, -1);
    // Reached only if CreatePort returns instead of throwing; it records a failure without ending
    // the test.
    ADD_FAILURE() << "a held instrument gave a port";
  } catch (const XUSBException& error) {
    EXPECT_EQ(error.GetResult().code, USBResultCode::AlreadyOpened);
  }
  // Unlike CreatePort, this call gives a port even though the instrument cannot be opened, and
  // that port then waits for it.
  m_port = m_manager->CreateUnattachedPort({USBManTest::ProductInstrument, 0}, &m_portSink, -1);

  Plug(USBManTest::ProductWithEvents); // any change makes a pass, which tries the instrument again
  ASSERT_TRUE(PumpUntil([&] { return m_portSink.Count(EVT_USB_PORT_ERROR) >= 1; }));
  const RecordedEvent held = m_portSink.Of(EVT_USB_PORT_ERROR)[0];
  EXPECT_EQ(held.result.code, USBResultCode::AlreadyOpened);
  EXPECT_EQ(USBResultText(held.result), "Device already opened by another application");
  EXPECT_EQ(held.source, m_port.get());
  EXPECT_FALSE(m_port->IsAttached());
  // The failure is addressed to the port waiting for this product, not raised as a general manager
  // error.
  EXPECT_EQ(m_window.Count(EVT_USB_MANAGER_ERROR), 0u);

  // The handle must be closed before the instrument is plugged in again, or the new arrival would
  // be refused like the first.
  Platform::CloseDevice(holder);
  instrument.Unplug();
  ASSERT_TRUE(instrument.Plug());
  ASSERT_TRUE(PumpUntil([&] { return m_portSink.Count(EVT_USB_PORT_OPENED) == 1; }));
  EXPECT_TRUE(m_port->IsOpen());
}

// The handler chain without devices: the handler pushed last sees events first, and removal
// relinks its neighbours.
TEST(USBEvtHandler, PushAndRemoveKeepTheChainInOrder) {
  CEventRecorder sink;
  CEventRecorder a;
  CEventRecorder b;
  CEventRecorder stranger;
  // Declared after the recorders and so destroyed before them, while the objects in its chain
  // still exist.
  CUSBEvtHandler handler(&sink, -1);
  EXPECT_EQ(handler.GetChainHead(), &sink);

  // After both pushes the chain runs b, a, sink: each push goes in front of the current head.
  handler.PushHandler(&a);
  handler.PushHandler(&b);
  EXPECT_EQ(handler.GetChainHead(), &b);
  EXPECT_EQ(b.GetNextHandler(), &a);
  EXPECT_EQ(a.GetNextHandler(), &sink);
  EXPECT_EQ(a.GetPreviousHandler(), &b);

  EXPECT_FALSE(handler.RemoveHandler(&stranger));
  EXPECT_EQ(handler.GetChainHead(), &b);
  EXPECT_EQ(b.GetNextHandler(), &a);

  // Posted with id 7 but recorded with -1, the id given to the handler's constructor. Both b and
  // sink count it, so a recorder passes on what it records.
  handler.PostUSBEvent(std::make_unique<CUSBEvent>(EVT_USB_MANAGER_ERROR, 7));
  PumpPending();
  ASSERT_EQ(sink.Count(EVT_USB_MANAGER_ERROR), 1u);
  EXPECT_EQ(b.Count(EVT_USB_MANAGER_ERROR), 1u);
  EXPECT_EQ(sink.events[0].id, -1) << "the handler stamps its own id";

  // Taking out the middle one turns b, a, sink into b, sink, and clears both links of the removed
  // handler.
  EXPECT_TRUE(handler.RemoveHandler(&a));
  EXPECT_EQ(b.GetNextHandler(), &sink);
  EXPECT_EQ(a.GetNextHandler(), nullptr);
  EXPECT_EQ(a.GetPreviousHandler(), nullptr);
  EXPECT_TRUE(handler.RemoveHandler(&b));
  EXPECT_EQ(handler.GetChainHead(), &sink);
  EXPECT_EQ(sink.GetPreviousHandler(), nullptr);
}

} // namespace

// The queue every USB event goes through to the GUI thread.
namespace {

// The mark travels in the event's slot, which is eight bits wide, so marks must stay within 0 to
// 255.
std::unique_ptr<CUSBEvent> Marked(int mark) {
  return std::make_unique<CUSBEvent>(EVT_USB_MANAGER_ERROR, -1, static_cast<std::uint8_t>(mark));
}

std::vector<int> Marks(const CEventRecorder& recorder) {
  std::vector<int> marks;
  for (const RecordedEvent& e : recorder.events)
    marks.push_back(e.slot);
  return marks;
}

// The loop watches the queue's event as it does in the program, where the manager's handler
// attaches it.
class USBEventQueueTest : public ::testing::Test {
protected:
  USBEventQueueTest() { CUSBEventQueue::Get().AttachLoop(); }
  ~USBEventQueueTest() override {
    CUSBEventQueue::Get().DetachLoop();
    PumpPending();
  }
};

TEST_F(USBEventQueueTest, PostsOfAWorkerThreadRunInTheirOrderAcrossHandlers) {
  CEventRecorder sink;
  CUSBEvtHandler first(&sink, -1);
  CUSBEvtHandler second(&sink, -1);
  std::thread worker([&] {
    // As the completion thread does for one run of completions.
    CUSBEventQueue::Get().Hold();
    first.PostUSBEvent(Marked(1));
    second.PostUSBEvent(Marked(2));
    first.PostUSBEvent(Marked(3));
    CUSBEventQueue::Get().Release();
    second.PostUSBEvent(Marked(4));
  });
  worker.join();
  EXPECT_TRUE(sink.events.empty()) << "nothing runs on the posting thread";
  ASSERT_TRUE(PumpUntil([&] { return sink.events.size() == 4; }));
  EXPECT_EQ(Marks(sink), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(USBEventQueueTest, EventsOfAHandlerThatGoesAreDroppedWithIt) {
  CEventRecorder sink;
  CUSBEvtHandler staying(&sink, -1);
  auto leaving = std::make_unique<CUSBEvtHandler>(&sink, -1);
  std::thread worker([&] {
    leaving->PostUSBEvent(Marked(1));
    staying.PostUSBEvent(Marked(2));
    leaving->PostUSBEvent(Marked(3));
  });
  worker.join();
  // The handler goes while marks 1 and 3 are still queued and nothing has been pumped yet, so only
  // mark 2 has a living handler.
  leaving.reset();
  ASSERT_TRUE(PumpUntil([&] { return !sink.events.empty(); }));
  // The wait above ends at the first event; this further pump gives a wrongly kept mark 3 the
  // chance to show itself.
  PumpPending();
  EXPECT_EQ(Marks(sink), (std::vector<int>{2}));
}

// The program's last-resort handler goes on after an exception: what was queued behind the
// event that threw must still run.
TEST_F(USBEventQueueTest, AHandlerThatThrowsLeavesTheRestForTheNextTurn) {
  CEventRecorder sink;
  CUSBEvtHandler handler(&sink, -1);
  bool thrown = false;
  sink.Bind(wxEventTypeTag<CUSBEvent>(EVT_USB_MANAGER_ERROR), [&](CUSBEvent& e) {
    // The flag limits the throw to one. If event 1 were delivered a second time it would pass
    // through and be recorded, and the final comparison with {2} would fail.
    if (e.GetSlot() == 1 && !thrown) {
      thrown = true;
      throw std::runtime_error("handler failed");
    }
    // Skipping lets the event go on to the recorder's own handling; event 1 throws before this
    // point and so is never recorded.
    e.Skip();
  });
  handler.PostUSBEvent(Marked(1));
  handler.PostUSBEvent(Marked(2));
  // The exception from event 1 comes out through the pump, leaving event 2 queued for the pumping
  // below.
  EXPECT_THROW(PumpPending(), std::runtime_error);
  ASSERT_TRUE(PumpUntil([&] { return !sink.events.empty(); }));
  EXPECT_EQ(Marks(sink), (std::vector<int>{2}));
}

} // namespace
