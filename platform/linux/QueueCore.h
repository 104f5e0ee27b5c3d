#pragma once
// The completion queue's core and what the end of an operation records for its Overlapped, shared
// by the connections of the virtual USB bus and the devices opened through libusb, which both
// complete into it. Internal to the Linux platform layer. Its calls are defined beside the
// connection's (DeviceConnection.cpp): a waiter on the queue drains the sockets of the connections
// bound to it, and both share the wake-up.

#include "platform/CompletionQueue.h"
#include "platform/DeviceFile.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Platform {

struct Overlapped::State {
  Overlapped* owner = nullptr;
  // Cleared by the thread that completes the operation, after its outcome is written.
  std::atomic<bool> pending{false};
  bool started = false;
  bool postToQueue = true;
  ErrorCode error = 0;
  std::size_t transferred = 0;
};

namespace Linux {

class Connection;

class QueueCore {
public:
  QueueCore(int epollFd, int wakeFd) : m_epollFd(epollFd), m_wakeFd(wakeFd) {}
  ~QueueCore();

  bool Add(const std::shared_ptr<Connection>& connection, int fd, std::uint64_t& id);
  void Remove(std::uint64_t id, int fd);
  void Push(const CompletionPacket& packet, ErrorCode error);
  bool Wait(CompletionPacket& packet, std::uint32_t timeoutMs);
  std::vector<std::shared_ptr<Connection>> DetachAll();

private:
  struct Entry {
    CompletionPacket packet;
    ErrorCode error;
  };
  const int m_epollFd;
  const int m_wakeFd;
  std::mutex m_mutex;
  std::deque<Entry> m_ready;
  std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> m_bound;
  std::uint64_t m_nextId = 1;
  int m_sleepers = 0;
};

} // namespace Linux
} // namespace Platform
