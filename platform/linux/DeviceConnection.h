#pragma once
// The host end of one device connection on the virtual USB bus. Internal to the Linux platform
// layer.
//
// Replies are not read by a thread of their own: whichever thread needs one (a caller waiting
// for its reply, or the thread waiting on the completion queue) drains the socket and routes
// every datagram to the request it answers. So a received transfer reaches the completion queue's
// thread without a hand-over.
//
// Lock order: readMutex, then a connection's mutex, then a queue's mutex. No callback runs under
// any of them.

#include "platform/CompletionQueue.h"
#include "platform/DeviceFile.h"
#include "platform/linux/QueueCore.h"
#include "platform/linux/VirtualBus.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform {

namespace LibUsb {
class Device;
}

namespace Linux {

class Connection {
public:
  // The bus's time limit for the reply to a control request (IOCTL); bulk transfers have none.
  static constexpr std::chrono::milliseconds ControlReplyTimeout{500};

  // An open, accepted connection (the device answered OPENED). Null and errno otherwise.
  static std::shared_ptr<Connection> Open(const std::string& path, ErrorCode& error);
  ~Connection();

  // A request: the op with its fixed fields, the variable bytes sent after them, and where the
  // reply's data goes. Returns false with error when it never reached the device.
  struct Request {
    VirtualBus::Op op;
    std::vector<std::uint8_t> fields;
    const void* data = nullptr;
    std::size_t dataLength = 0;
    void* replyBuffer = nullptr;
    std::size_t replyCapacity = 0;
  };
  // tag, when given, receives the tag the request went out with.
  bool Start(const Request& request, Overlapped::State& state, ErrorCode& error, std::uint32_t* tag = nullptr);

  // Waits until the state's operation has completed, draining the socket meanwhile. With a
  // deadline, gives up when it passes: false while the operation is still outstanding.
  using Deadline = std::chrono::steady_clock::time_point;
  bool Wait(Overlapped::State& state, const Deadline* deadline = nullptr);

  // Completes the request with error if it is still outstanding and tells the device to drop
  // it; a later reply to its tag is discarded. Nothing to do once it has completed.
  void Abandon(std::uint32_t tag, ErrorCode error);

  // Reads every datagram waiting on the socket, without blocking.
  void Pump();

  void CancelAll();
  void Close();

  bool Bind(const std::shared_ptr<Connection>& self, const std::shared_ptr<QueueCore>& queue, std::uintptr_t key,
            ErrorCode& error);
  void DetachQueue(const QueueCore* queue);

  void SetInterruptEvent(EventHandle event);
  EventHandle GetInterruptEvent();

private:
  struct Outstanding {
    Overlapped::State* state;
    VirtualBus::Op op;
    void* buffer;
    std::size_t capacity;
  };

  Connection(int fd, int wakeFd);
  void HandleDatagram(const std::uint8_t* data, std::size_t length);
  void HandleReply(std::uint32_t tag, const std::uint8_t* data, std::size_t length);
  // Callers hold m_mutex.
  void Complete(Overlapped::State& state, ErrorCode error, std::size_t transferred);
  void CompleteAll(ErrorCode error);
  std::uint32_t NextTag();
  void GoneLocked();
  void SendCancel(std::uint32_t tag);
  bool SendDatagram(const std::vector<std::uint8_t>& head, const void* data, std::size_t length);

  const int m_fd;
  const int m_wakeFd;
  std::atomic<bool> m_closed{false};

  std::mutex m_readMutex; // one thread drains the socket at a time; guards m_receive
  std::vector<std::uint8_t> m_receive;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::uint32_t, Outstanding> m_outstanding;
  std::uint32_t m_nextTag = 1;
  bool m_gone = false;
  bool m_pollerActive = false;
  std::shared_ptr<QueueCore> m_queue;
  std::uint64_t m_queueId = 0;
  std::uintptr_t m_key = 0;
  EventHandle m_interruptEvent = InvalidEvent;
};

} // namespace Linux

// One open device: a connection of the virtual bus, or an interface opened through libusb.
struct DeviceFile {
  std::shared_ptr<Linux::Connection> connection;
  std::shared_ptr<LibUsb::Device> usb;
};

struct CompletionQueueObject {
  std::shared_ptr<Linux::QueueCore> core;
};

} // namespace Platform
