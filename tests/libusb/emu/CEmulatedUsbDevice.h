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
#include <thread>
#include <tuple>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace UsbEmu {

class CUsbTestbed;

// How the device looks on the bus and how it misbehaves. The switches below the first group make
// it behave as hardware on a real host controller does where that is harsher than the kernel
// handing whole transfers over.
struct EmulatedDeviceSpec {
  int bus = 1;
  int port = 1; // its socket on the bus: sysfs name "bus-port"
  std::string sysfsManufacturer = "Morvik AB";
  Sim::SimDeviceIdentity identity;          // descriptors and control answers
  std::vector<std::uint8_t> rawDescriptors; // replaces the built device + configuration descriptors
  std::uint16_t bulkMaxPacket = 512;
  std::uint16_t interruptMaxPacket = 16;

  // Bulk data moves as packets of bulkMaxPacket: each OUT packet reaches the bulk OUT handler on
  // its own, a zero-length packet as an empty transfer; a bulk IN transfer ends only at a short
  // packet, a zero-length packet or a full buffer.
  bool packetize = false;
  // With packetize: the device ends an answer whose length is a whole number of packets with a
  // zero-length packet (without one, the host's read goes on into the next answer).
  bool inZeroPacket = true;
  // A stalled endpoint stays halted, every transfer on it stalling, until the host clears the halt.
  bool haltsStick = false;
  // A kernel driver of this name is bound to the interface (its sysfs "driver" link, what
  // USBDEVFS_GETDRIVER answers): a plain claim is refused as busy. Empty: none.
  std::string kernelDriver;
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
  // Any thread. From delayMs on, the current node may be opened by anyone, as udev's ACL grants it
  // a moment after the arrival (no new announcement).
  void GrantAccessAfter(int delayMs);
  // Any thread but umockdev's. Halts the endpoint (0x01 bulk OUT, 0x81 bulk IN) as a STALL does:
  // with haltsStick it stays so until the host clears it.
  void Halt(std::uint8_t endpoint);
  // Any thread but umockdev's. An unplug as a real host controller sees it: every pending transfer
  // and every later one ends with EPROTO, and the removal follows delayMs later.
  void UnplugAsHardware(int delayMs);
  // Any thread. The next count transfers on the endpoint end with EPROTO, the device staying on
  // the bus (a transmission fault).
  void FailNextTransfers(std::uint8_t endpoint, unsigned count);
  // Any thread. The host's discards are taken and never carried out (a hung controller): a
  // cancelled transfer ends only when the device leaves.
  void SetIgnoreDiscards(bool ignore);

  // Any thread. For the host's next bulk IN / interrupt IN transfer.
  void QueueBulkIn(std::vector<std::uint8_t> transfer);
  void ClearBulkIn();
  void QueueInterruptReport(const std::array<std::uint8_t, 16>& report);
  void QueueInterruptReport(std::vector<std::uint8_t> report); // up to interruptMaxPacket bytes

  // What the host did, for tests.
  struct Counters {
    unsigned ioctls = 0; // every ioctl on the node: 0 means never opened
    unsigned claims = 0;
    unsigned controlRequests = 0;
    unsigned discards = 0;
    std::vector<std::size_t> bulkOutLengths;
    std::vector<bool> bulkOutZeroPacket; // the host asked for a zero-length packet after it
    std::vector<std::size_t> outPackets; // with packetize: each OUT packet's length, as sent
    std::vector<std::size_t> inAnswers;  // the length of each answer queued for the host
    unsigned clearHalts = 0;             // USBDEVFS_CLEAR_HALT requests
    unsigned detaches = 0;               // USBDEVFS_DISCONNECT_CLAIM and USBDEVFS_DISCONNECT requests
    unsigned getDrivers = 0;             // USBDEVFS_GETDRIVER requests
  };
  Counters GetCounters() const;

  struct Plugging; // one plugging-in: its node, handler and URBs

private:
  friend struct Plugging;
  std::vector<std::uint8_t> Descriptors() const;
  void Deliver(Plugging& plugging); // with m_mutex held: queued answers to waiting URBs
  void DeliverPackets(Plugging& plugging);
  void Later(int delayMs, std::function<void()> work);

  CUsbTestbed& m_testbed;
  mutable std::mutex m_mutex;
  EmulatedDeviceSpec m_spec;
  BulkOutHandler m_bulkOut;
  std::function<void()> m_released;
  std::map<std::tuple<std::uint8_t, std::uint8_t, std::uint16_t>, std::optional<Sim::SimReply>> m_faults;
  std::deque<std::vector<std::uint8_t>> m_bulkQueue;
  std::deque<std::vector<std::uint8_t>> m_reportQueue;
  std::deque<std::vector<std::uint8_t>> m_inPackets; // with packetize: the packets of the queued answers
  std::map<std::uint8_t, bool> m_halted;
  std::map<std::uint8_t, unsigned> m_failNext;
  bool m_held = false;
  bool m_ignoreDiscards = false;
  unsigned m_nodeMode = 0666;
  Counters m_counters;
  std::vector<std::unique_ptr<Plugging>> m_pluggings; // the last one is current while plugged
  bool m_plugged = false;
  std::string m_syspath;
  std::vector<std::thread> m_later; // joined by the destructor
};

} // namespace UsbEmu
