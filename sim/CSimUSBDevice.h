#pragma once
// The device end of the virtual USB bus: one simulated device that plugs into a class folder
// under a name, accepts one host connection at a time, answers the identification requests from
// its SimDeviceIdentity, queues interrupt reports and hands bulk transfers to a CSimBulkHandler.
// Each plugged device runs one thread of its own.

#include "platform/Guid.h"
#include "sim/CSimBulkHandler.h"
#include "sim/SimDeviceIdentity.h"
#include "sim/SimReplyTable.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Sim {

class CSimUSBDevice {
public:
  // Replies the host has not read yet are held up to this many; more are dropped.
  static constexpr std::size_t kMaxQueuedTransfers = 64;
  // The longest device path: its hidden name during plugging is one byte longer and, with its
  // terminating zero, must fit a socket address.
  static constexpr std::size_t kMaxPathLength = 106;

  // Any thread. The device is not yet plugged in.
  CSimUSBDevice(const Platform::Guid& interfaceClass, std::string name,
                SimDeviceIdentity identity = SimDeviceIdentity());
  ~CSimUSBDevice(); // unplugs
  CSimUSBDevice(const CSimUSBDevice&) = delete;
  CSimUSBDevice& operator=(const CSimUSBDevice&) = delete;

  // Any thread; the handler is not owned and must outlive the device's thread.
  void SetBulkHandler(CSimBulkHandler* handler);
  void SetIdentity(const SimDeviceIdentity& identity);
  SimDeviceIdentity GetIdentity() const;

  // Any thread. Replaces the answer to an IOCTL code, or to the control transfers with this
  // request type, request and value, until ClearReplies.
  void SetIoctlReply(std::uint32_t code, SimReply reply);
  void SetControlReply(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, SimReply reply);
  void ClearReplies();

  // Any thread; called on the device's thread with one line per IOCTL and its answer.
  void SetTrace(std::function<void(const std::string& line)> trace);

  // Any thread but the device's own. Plugs in under the class folder (made if missing): the
  // socket is bound under a hidden name and renamed into place once it accepts connections.
  // The first plugging takes the device name for as long as the device exists or until
  // ReleaseName: false with EADDRINUSE while another device holds it. False and errno on any
  // failure (ENAMETOOLONG for a path longer than kMaxPathLength).
  bool Plug();
  // Any thread. Removes the socket file if it is still the one this device made, then ends the
  // connections. From the device's own thread (a handler) the connections end once the handler
  // returns. The name stays taken: the device is expected back.
  void Unplug();
  // Any thread. Unplugs and gives the name up.
  void ReleaseName();
  // The lock file whose holder owns this device name (a hidden entry of the bus root).
  std::string GetNameLockPath() const;
  // The bus root and class folder as far as a host would not trust them: one line each naming
  // the folder, its mode and owner. Empty when both are trusted.
  std::vector<std::string> CheckTrust() const;
  bool IsPlugged() const;
  std::string GetPath() const;
  bool IsHostConnected() const;

  // Any thread. One transfer for the host's next BULK_IN. False (and the transfer dropped) when
  // kMaxQueuedTransfers wait unread already.
  bool QueueBulkIn(std::vector<std::uint8_t> transfer);
  // Any thread. Drops every transfer still queued for the host (it has gone, or the device
  // restarts and has forgotten what it meant to say).
  void ClearBulkIn();
  // Any thread. One 16-byte interrupt report; announced if the host registered an event.
  void QueueInterruptReport(const std::array<std::uint8_t, 16>& report);
  // Any thread. Sends a datagram exactly as given (tests of what the host does with it).
  void SendRaw(std::vector<std::uint8_t> datagram);

  // Any thread. Every IOCTL received since plugging in (or ClearRequestLog), in order.
  std::vector<SimRequestRecord> GetRequestLog() const;
  void ClearRequestLog();

  struct Impl;

private:
  std::unique_ptr<Impl> m_impl;
};

} // namespace Sim
