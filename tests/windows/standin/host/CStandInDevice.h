#pragma once
// A simulated USB device behind the stand-in driver, for the USB manager's tests under Wine. It
// takes the calls of the virtual bus's simulated device (sim/CSimUSBDevice): it answers the
// identification from its identity or from the answers a test sets, records every I/O control
// request, queues interrupt reports and bulk IN transfers, and hands each bulk write to a handler
// on a thread of its own, so that a handler that holds a write holds only that device.

#include "platform/Guid.h"
#include "sim/SimDeviceIdentity.h"
#include "sim/SimReplyTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace StandIn {

class CStandInHost;
class CStandInDevice;

// The device's side of bulk writes.
class CStandInBulkHandler {
public:
  virtual ~CStandInBulkHandler() = default;
  // The device's thread. One bulk write, valid during the call. Returns 0 to take it or an errno
  // to refuse it (EPIPE stalls); answers by queueing transfers with CStandInDevice::QueueBulkIn.
  virtual std::int32_t OnBulkOut(CStandInDevice& device, const std::uint8_t* data, std::size_t length) = 0;
};

// The stand-in host of the whole process, made and ready at the first call: the bus installed in
// the Wine prefix, and this process's device notices flowing.
CStandInHost& SharedHost();

class CStandInDevice {
public:
  // Not yet plugged in. The name is the virtual bus's; the stand-in bus names its devices itself.
  CStandInDevice(const Platform::Guid& interfaceClass, std::string name,
                 Sim::SimDeviceIdentity identity = Sim::SimDeviceIdentity());
  ~CStandInDevice(); // unplugs
  CStandInDevice(const CStandInDevice&) = delete;
  CStandInDevice& operator=(const CStandInDevice&) = delete;

  // Any thread; the handler is not owned and must outlive the device.
  void SetBulkHandler(CStandInBulkHandler* handler);
  void SetIdentity(const Sim::SimDeviceIdentity& identity);
  void SetIoctlReply(std::uint32_t code, Sim::SimReply reply);
  void SetControlReply(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, Sim::SimReply reply);
  void ClearReplies();

  // Plugs in as a new device of the bus, listed when this returns; false on failure.
  bool Plug();
  // Takes it off the bus; listed no more when this returns.
  void Unplug();
  bool IsPlugged() const;
  // Its path while plugged in, or its last.
  std::string GetPath() const;
  bool IsHostConnected() const;

  // Any thread. One transfer for the host's next bulk read; always taken.
  bool QueueBulkIn(std::vector<std::uint8_t> transfer);
  void QueueInterruptReport(const std::array<std::uint8_t, 16>& report);

  std::vector<Sim::SimRequestRecord> GetRequestLog() const;
  void ClearRequestLog();

  struct Impl;

private:
  std::unique_ptr<Impl> m_impl;
};

} // namespace StandIn
