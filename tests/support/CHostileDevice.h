#pragma once
// Devices on the virtual bus that break its rules on purpose, for tests of how the host holds out:
// one that never takes an opening, one that takes it and then never answers, one that answers
// only with datagrams too large for the link, and stale device files that nobody serves.

#include "platform/Guid.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Sim {
class CRawBusEnd;
}

namespace TestSupport {

class CHostileDevice {
public:
  enum class Behaviour {
    NeverOpens,      // listens, but never accepts a connection nor sends a first message
    OpenedThenMute,  // accepts and sends OPENED, then never answers a request
    OversizedReplies // accepts and sends OPENED, then answers every request with a datagram
                     // larger than the link allows
  };

  // Plugs in at once under the class folder (made if missing) of the current bus root.
  CHostileDevice(const Platform::Guid& interfaceClass, const std::string& name, Behaviour behaviour);
  ~CHostileDevice(); // unplugs

  bool IsPlugged() const { return m_end != nullptr; }
  const std::string& GetPath() const { return m_path; }
  // Every datagram the device received, across its connections, in order.
  std::vector<std::vector<std::uint8_t>> Received() const;

private:
  void Serve();

  std::string m_path;
  Behaviour m_behaviour;
  std::unique_ptr<Sim::CRawBusEnd> m_end;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  std::vector<std::vector<std::uint8_t>> m_received; // guarded by m_mutex
  std::thread m_thread;
};

// Leaves a socket file at path that no device serves, as a device that died plugged in does:
// connecting to it is refused. False when it cannot be made.
bool MakeStaleDeviceFile(const std::string& path);

} // namespace TestSupport
