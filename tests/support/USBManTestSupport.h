#pragma once
// Tests of the USB manager: listeners that record what reaches them, a fixture with a manager over
// a private bus, and simulated devices. The test thread plays the GUI thread: it runs the hidden
// window's messages itself. Every wait is bounded and ends as soon as what it waits for happened.

#include "usb/CUSBMan.h"
#include "usb/USBDriverInterface.h"
#include "usb/USBInterfaceClass.h"
#include "tests/support/TestDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace USBManTest {

using Bytes = std::vector<std::uint8_t>;
using Ostra::USB::USBResult;
using TestSupport::CTestDevice;

// Generous: reached only when a test fails.
constexpr std::chrono::seconds WaitLimit{20};

// Counts everything that happens on any thread, so that a waiting test wakes for it.
class CTestSignal {
public:
  void Notify() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_count;
    }
    m_changed.notify_all();
  }
  unsigned Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
  }
  bool WaitForChange(unsigned seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_until(lock, deadline, [&] { return m_count != seen; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  unsigned m_count = 0;
};

struct ReadRecord {
  USBResult result;
  Bytes data;
};
struct WriteRecord {
  USBResult result;
  std::size_t length;
  std::uintptr_t context;
};
struct PortEvents {
  std::vector<ReadRecord> reads;
  std::vector<WriteRecord> writes;
  std::vector<ReadRecord> interrupts;
  std::vector<USBResult> ioErrors;
  int gone = 0;
};

// What a listener heard, kept under a lock: worker threads record, the test thread reads.
template <typename Events>
class CRecorder {
public:
  explicit CRecorder(CTestSignal& signal) : m_signal(signal) {}

  Events Get() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

protected:
  template <typename F>
  void Record(F change) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      change(m_events);
    }
    m_signal.Notify();
  }

private:
  CTestSignal& m_signal;
  mutable std::mutex m_mutex;
  Events m_events;
};

class CRecordingPortListener : public Ostra::USB::CUSBPortListener, public CRecorder<PortEvents> {
public:
  using CRecorder::CRecorder;
  std::function<void()> onGone; // GUI thread, before the record

  void OnInterruptData(const USBResult& result, const std::uint8_t* data, std::size_t length) override {
    Record([&](PortEvents& events) { events.interrupts.push_back({result, Bytes(data, data + length)}); });
  }
  void OnReadDone(const USBResult& result, const std::uint8_t* data, std::size_t length) override {
    Record([&](PortEvents& events) { events.reads.push_back({result, Bytes(data, data + length)}); });
  }
  void OnWriteDone(const USBResult& result, std::size_t length, std::uintptr_t context) override {
    Record([&](PortEvents& events) { events.writes.push_back({result, length, context}); });
  }
  void OnIOError(const USBResult& result) override {
    Record([&](PortEvents& events) { events.ioErrors.push_back(result); });
  }
  void OnDeviceGone() override {
    if (onGone)
      onGone();
    Record([&](PortEvents& events) { ++events.gone; });
  }
};

struct ManagerEvents {
  std::vector<int> arrivals;
  std::vector<int> removals;
  std::vector<USBResult> errors;
};

class CRecordingManListener : public Ostra::USB::CUSBManListener, public CRecorder<ManagerEvents> {
public:
  using CRecorder::CRecorder;
  std::function<void(int)> onRemoval; // GUI thread, before the record

  void OnDeviceArrival(int slot) override {
    Record([&](ManagerEvents& events) { events.arrivals.push_back(slot); });
  }
  void OnDeviceRemoval(int slot) override {
    if (onRemoval)
      onRemoval(slot);
    Record([&](ManagerEvents& events) { events.removals.push_back(slot); });
  }
  void OnManagerError(const USBResult& result) override {
    Record([&](ManagerEvents& events) { events.errors.push_back(result); });
  }
};

// The instrument's side of bulk transfers: answers every transfer with the same bytes. While the
// gate is shut a transfer waits at the device, unanswered, until it opens again.
class CEchoHandler : public TestSupport::CTestBulkHandler {
public:
  void Shut() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shut = true;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_shut = false;
    }
    m_changed.notify_all();
  }
  // Waits until the device has received count transfers.
  bool WaitForReceived(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, WaitLimit, [&] { return m_received >= count; });
  }
  std::atomic<bool> echo{true};

  std::int32_t OnBulkOut(CTestDevice& device, const std::uint8_t* data, std::size_t length) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_received;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !m_shut; });
    lock.unlock();
    if (echo)
      device.QueueBulkIn(Bytes(data, data + length));
    return 0;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_shut = false;
  int m_received = 0;
};

inline Sim::SimDeviceIdentity IdentityWithProduct(std::uint16_t productId) {
  Sim::SimDeviceIdentity identity;
  identity.productId = productId;
  return identity;
}

// Products that announce interrupt reports through the slot's event (in row 0), and the
// instrument, which does not.
constexpr std::uint16_t ProductWithEvents = 3;
constexpr std::uint16_t ProductInstrument = 4;

class ManagerTest : public TestSupport::BusTest {
protected:
  ManagerTest() { CreateManager(); }
  ~ManagerTest() override { StopManager(); }

  // Fixtures whose own members listen to the manager call this in their destructor: a
  // completion may still come until the manager's threads are gone.
  void StopManager() {
    m_echo.Open(); // no device thread may stay caught in the handler
    m_manager.reset();
    m_devices.clear();
  }

  void CreateManager() {
    m_manager = std::make_unique<Ostra::USB::CUSBMan>(&m_managerListener, 8);
    m_manager->SetWakeHandler([this] { m_signal.Notify(); });
  }

  // Plugs a simulated device into a row's class; its transfers go to the echo handler. Its serial
  // number is its index in m_devices (see DeviceInSlot).
  CTestDevice& Plug(const std::string& name, std::uint16_t productId = ProductInstrument, std::size_t row = 0) {
    Sim::SimDeviceIdentity identity = IdentityWithProduct(productId);
    identity.serialNumber = std::to_string(m_devices.size());
    auto device = std::make_unique<CTestDevice>(Ostra::USB::USBInterfaceClasses[row].guid, name, identity);
    device->SetBulkHandler(&m_echo);
    EXPECT_TRUE(device->Plug());
    m_devices.push_back(std::move(device));
    return *m_devices.back();
  }

  // The device the manager gave this slot: the order in which devices get slots is the order in
  // which the system lists them, which need not be the order they were plugged in.
  CTestDevice& DeviceInSlot(int slot) {
    const Ostra::USB::CUSBDeviceInfo* info = m_manager->GetDeviceInfo(slot);
    if (!info)
      throw std::logic_error("no device in slot " + std::to_string(slot));
    return *m_devices.at(std::stoul(info->GetSerialNumber()));
  }

  // The slot the manager gave the device m_devices[index]; -1 when none.
  int SlotOf(std::size_t index) {
    for (int slot = 0; slot < m_manager->GetPortCount(); ++slot) {
      const Ostra::USB::CUSBDeviceInfo* info = m_manager->GetDeviceInfo(slot);
      if (info && info->GetSerialNumber() == std::to_string(index))
        return slot;
    }
    return -1;
  }

  // Waits, without running the hidden window's messages, until done() holds.
  bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + WaitLimit;
    for (;;) {
      const unsigned seen = m_signal.Count();
      if (done())
        return true;
      if (!m_signal.WaitForChange(seen, deadline))
        return done();
    }
  }

  // Runs the hidden window's messages as the GUI thread would until done() holds. Windows sends
  // its device notices to the window, which only a wait that takes messages in receives: so the
  // wait is the manager's, and what the worker threads report is looked at every few milliseconds.
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + WaitLimit;
    for (;;) {
      m_manager->DispatchMessages();
      if (done())
        return true;
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      m_manager->WaitForMessage(5);
    }
  }

  CTestSignal m_signal;
  CEchoHandler m_echo;
  CRecordingManListener m_managerListener{m_signal};
  std::vector<std::unique_ptr<CTestDevice>> m_devices;
  std::unique_ptr<Ostra::USB::CUSBMan> m_manager;
};

inline int CountRequests(const CTestDevice& device, std::uint32_t code) {
  int count = 0;
  for (const auto& record : device.GetRequestLog())
    count += record.ioctlCode == code;
  return count;
}

// For what no listener reports, such as a device's request log: looks again every millisecond.
inline bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + WaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

} // namespace USBManTest
