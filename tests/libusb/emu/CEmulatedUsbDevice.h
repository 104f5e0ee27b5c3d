#pragma once
// One USB device emulated at the usbfs level by umockdev, for libusb in a process under
// umockdev-wrapper: its sysfs entry (descriptors, manufacturer), its /dev node and an ioctl handler
// that plays the kernel's usbfs (claim, URBs submitted, reaped and discarded). Control requests are
// answered from a SimDeviceIdentity, bulk OUT transfers go to a handler, bulk IN transfers carry
// what is queued for the host, interrupt IN transfers the queued reports.
//
// The ioctl handler runs on umockdev's own thread; the other calls come from any thread. An answer
// given later (QueueBulkIn, QueueInterruptReport from another thread) is applied when the host
// reaps it. The /dev node is a FIFO kept full, so that libusb's poll wakes only while an URB can be
// reaped (a regular file would keep it spinning).

#include "sim/SimDeviceIdentity.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <deque>
#include <string>
#include <tuple>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace UsbEmu {

class CUsbTestbed;

// How the device looks on the bus and how it misbehaves.
struct EmulatedDeviceSpec {
  int bus = 1;
  int port = 1; // its socket on the bus: sysfs name "bus-port"
  std::string sysfsManufacturer = "Morvik AB";
  Sim::SimDeviceIdentity identity;          // descriptors and control answers
  std::vector<std::uint8_t> rawDescriptors; // replaces the built device + configuration descriptors
  std::uint16_t bulkMaxPacket = 512;
};

class CEmulatedUsbDevice {
public:
  // Gets one bulk OUT transfer (the device's thread, under no lock of the device's); returns
  // whether the device takes it (false stalls).
  using BulkOutHandler = std::function<bool(const std::uint8_t* data, std::size_t length)>;

  CEmulatedUsbDevice(CUsbTestbed& testbed, EmulatedDeviceSpec spec);
  ~CEmulatedUsbDevice(); // unplugs
  CEmulatedUsbDevice(const CEmulatedUsbDevice&) = delete;
  CEmulatedUsbDevice& operator=(const CEmulatedUsbDevice&) = delete;

  // Any thread but umockdev's. Plugs in (under the next device address, as a re-enumeration
  // does) with the announcement the system gives; Unplug ends every transfer with ENODEV first.
  void Plug();
  void Unplug();
  // Any thread, umockdev's too (a bulk OUT handler). Ends every transfer with ENODEV and answers
  // every later request so, as the kernel does for a device that has left; Unplug still takes it
  // out of sysfs.
  void Disconnect();
  bool IsPlugged() const;
  std::string GetSysfsName() const; // "1-1"
  std::string GetDevNode() const;   // of the current or last plugging

  void SetIdentity(const Sim::SimDeviceIdentity& identity);
  void SetBulkOutHandler(BulkOutHandler handler);
  // Runs (umockdev's thread, no lock held) when the host releases the interface: it closed.
  void SetReleaseHandler(std::function<void()> released);
  // Replaces the answer to the control requests of this type, request and value: a reply
  // (SimReply::Stall() stalls), or none at all (std::nullopt: the request stays unanswered until
  // the host gives it up).
  void SetControlReply(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                       std::optional<Sim::SimReply> reply);
  void SetHeld(bool held);         // another program has claimed the interface
  void SetNodeMode(unsigned mode); // of the /dev node at the next plugging

  // Any thread. For the host's next bulk IN / interrupt IN transfer.
  void QueueBulkIn(std::vector<std::uint8_t> transfer);
  void ClearBulkIn();
  void QueueInterruptReport(const std::array<std::uint8_t, 16>& report);

  // What the host did, for tests.
  struct Counters {
    unsigned ioctls = 0; // every ioctl on the node: 0 means never opened
    unsigned claims = 0;
    unsigned controlRequests = 0;
    unsigned discards = 0;
    std::vector<std::size_t> bulkOutLengths;
    std::vector<bool> bulkOutZeroPacket; // the host asked for a zero-length packet after it
  };
  Counters GetCounters() const;

  struct Plugging; // one plugging-in: its node, handler and URBs

private:
  friend struct Plugging;
  std::vector<std::uint8_t> Descriptors() const;
  void Deliver(Plugging& plugging); // with m_mutex held: queued answers to waiting URBs

  CUsbTestbed& m_testbed;
  mutable std::mutex m_mutex;
  EmulatedDeviceSpec m_spec;
  BulkOutHandler m_bulkOut;
  std::function<void()> m_released;
  std::map<std::tuple<std::uint8_t, std::uint8_t, std::uint16_t>, std::optional<Sim::SimReply>> m_faults;
  std::deque<std::vector<std::uint8_t>> m_bulkQueue;
  std::deque<std::vector<std::uint8_t>> m_reportQueue;
  bool m_held = false;
  unsigned m_nodeMode = 0666;
  Counters m_counters;
  std::vector<std::unique_ptr<Plugging>> m_pluggings; // the last one is current while plugged
  bool m_plugged = false;
  std::string m_syspath;
};

} // namespace UsbEmu
