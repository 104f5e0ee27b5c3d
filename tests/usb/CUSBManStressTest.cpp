// Thousands of request-and-reply transfers through the manager's threads while the device is
// unplugged and plugged again in between, some of those times with transfers still out.

#include "tests/support/USBManTestSupport.h"

#include <deque>

using namespace Ostra::USB;
using namespace USBManTest;

namespace {

constexpr int Rounds = 24;
constexpr int TransfersPerRound = 120;
constexpr std::uint32_t LeftOutMarker = 0xFFFFFFFF;

// Plays the port's owner as the event bridge does: opens the instrument when it arrives, lets go
// when it leaves, and keeps a copy of every transfer that comes back.
class CPortOwner : public CUSBManListener, public CUSBPortListener {
public:
  explicit CPortOwner(CTestSignal& signal) : m_signal(signal) {}
  void SetManager(CUSBMan* manager) { m_manager = manager; }

  // GUI thread.
  void OnDeviceArrival(int slot) override {
    m_manager->OpenPort(slot, this, true);
    m_slot = slot;
    Changed([&] { ++m_arrivals; });
  }
  void OnDeviceRemoval(int) override {
    Changed([&] { ++m_removals; });
  }
  void OnManagerError(const USBResult&) override {
    Changed([&] { ++m_failures; });
  }
  void OnDeviceGone() override { m_slot = -1; }

  // Worker threads.
  void OnInterruptData(const USBResult& result, const std::uint8_t*, std::size_t length) override {
    Changed([&] { m_interrupts += result.code == USBResultCode::Success && length == InterruptReportSize; });
  }
  void OnReadDone(const USBResult& result, const std::uint8_t* data, std::size_t length) override {
    if (result.code != USBResultCode::Success)
      return Changed([&] { ++m_failedReads; });
    // Replies to transfers left out when the device went may still come: they are skipped.
    if (length >= 4 && data[0] == 0xFF && data[1] == 0xFF && data[2] == 0xFF && data[3] == 0xFF)
      return;
    Changed([&] { m_received.emplace_back(data, data + length); });
  }
  void OnWriteDone(const USBResult& result, std::size_t, std::uintptr_t) override {
    Changed([&] { m_writes += result.code == USBResultCode::Success; });
  }
  void OnIOError(const USBResult&) override {
    Changed([&] { ++m_failures; });
  }

  int Slot() const { return m_slot; }
  int Arrivals() { return Read(m_arrivals); }
  int Removals() { return Read(m_removals); }
  int Failures() { return Read(m_failures); }
  int Interrupts() { return Read(m_interrupts); }
  std::size_t ReceivedCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received.size();
  }
  std::deque<Bytes> TakeReceived() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::move(m_received);
  }

private:
  template <typename F>
  void Changed(F change) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      change();
    }
    m_signal.Notify();
  }
  int Read(const int& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return value;
  }

  CTestSignal& m_signal;
  CUSBMan* m_manager = nullptr;
  int m_slot = -1; // GUI thread only
  std::mutex m_mutex;
  int m_arrivals = 0, m_removals = 0, m_failures = 0, m_interrupts = 0, m_failedReads = 0, m_writes = 0;
  std::deque<Bytes> m_received;
};

// A request: a 4-byte number, then a body whose length and bytes follow from it.
Bytes Request(std::uint32_t number) {
  Bytes bytes(4 + (number * 37) % 900);
  bytes[0] = static_cast<std::uint8_t>(number >> 24);
  bytes[1] = static_cast<std::uint8_t>(number >> 16);
  bytes[2] = static_cast<std::uint8_t>(number >> 8);
  bytes[3] = static_cast<std::uint8_t>(number);
  for (std::size_t i = 4; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(number * 13 + i);
  return bytes;
}

class Stress : public ManagerTest {
protected:
  Stress() {
    m_manager.reset();
    m_manager = std::make_unique<CUSBMan>(&m_owner, 8);
    m_manager->SetWakeHandler([this] { m_signal.Notify(); });
    m_owner.SetManager(m_manager.get());
  }
  ~Stress() override { StopManager(); }
  CPortOwner m_owner{m_signal};
};

} // namespace

TEST_F(Stress, TransfersSurvivePluggingAndUnplugging) {
  std::uint32_t number = 0;
  for (int round = 0; round < Rounds; ++round) {
    SCOPED_TRACE(round);
    // Every other round the instrument announces interrupt reports as well.
    const bool events = round % 2 == 1;
    auto device = std::make_unique<Sim::CSimUSBDevice>(
        USBInterfaceClasses[0].guid, "orla", IdentityWithProduct(events ? ProductWithEvents : ProductInstrument));
    device->SetBulkHandler(&m_echo);
    ASSERT_TRUE(device->Plug());
    const int arrivals = m_owner.Arrivals();
    ASSERT_TRUE(RunUntil([&] { return m_owner.Arrivals() == arrivals + 1; }));
    const int s = m_owner.Slot();
    ASSERT_GE(s, 0);

    std::deque<Bytes> sent; // kept until the round ends: a write's data must outlive it
    for (int i = 0; i < TransfersPerRound; ++i) {
      sent.push_back(Request(number++));
      const Bytes& request = sent.back();
      if (i % 3 == 2)
        ASSERT_EQ(m_manager->WriteSync(s, request.data(), request.size()), request.size());
      else
        m_manager->WriteAsync(s, request.data(), request.size(), static_cast<std::uintptr_t>(i));
      if (events && i % 10 == 0)
        device->QueueInterruptReport({});
      const std::size_t expected = static_cast<std::size_t>(i + 1);
      ASSERT_TRUE(RunUntil([&] { return m_owner.ReceivedCount() == expected; }));
    }
    const std::deque<Bytes> received = m_owner.TakeReceived();
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
      ASSERT_EQ(received[i], sent[i]) << i;

    // Some rounds close and reopen the port first; some leave a transfer out when the
    // device goes.
    if (round % 3 == 0) {
      m_manager->ClosePort(s);
      m_manager->OpenPort(s, &m_owner, true);
    }
    Bytes leftOut = Request(0);
    leftOut[0] = leftOut[1] = leftOut[2] = leftOut[3] = 0xFF;
    if (round % 2 == 0)
      m_manager->WriteAsync(s, leftOut.data(), leftOut.size(), 0);
    static_assert(LeftOutMarker == 0xFFFFFFFF, "the owner skips replies that start with it");

    const int removals = m_owner.Removals();
    device.reset(); // unplugs
    ASSERT_TRUE(RunUntil([&] { return m_owner.Removals() == removals + 1; }));
    EXPECT_EQ(m_owner.Slot(), -1);
    EXPECT_FALSE(m_manager->IsPortOpen(s));
    EXPECT_FALSE(m_manager->HasDevice(s));
    (void)m_owner.TakeReceived();
  }
  EXPECT_EQ(m_owner.Failures(), 0);
  EXPECT_GT(m_owner.Interrupts(), 0);
}
