#pragma once
// One of the maker's interfaces opened through libusb, answering what the maker's driver answers:
// its I/O controls (control transfers on endpoint 0, the descriptors' string indexes, the
// interface number, interrupt reports), one bulk transfer per packet on its bulk pipes, the
// registered event while interrupt reports wait, cancelling and closing. Internal to the platform
// layer.
//
// Threads: every call from any thread; the transfers end on libusb's event thread, which only
// records the outcome and hands it to the completion queue. Lock order: the device's mutex, then
// the queue's. libusb is never called back into under the mutex except to submit or cancel.
//
// Hardware's faults: a transfer that ends in a transmission error (EPROTO and the like) with
// nothing moved is tried again by the device's own thread after a pause, a bounded number of
// times, unless the device has left libusb's list or sysfs by then (then it is gone); the interrupt
// transfer likewise (a stall of it is cleared first). A bulk endpoint that stalled is cleared
// before its next transfer, by the thread that starts it.

#include "platform/CompletionQueue.h"
#include "platform/DeviceFile.h"
#include "platform/libusb/LibUsbSource.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct libusb_device_handle;
struct libusb_transfer;

namespace Platform {
namespace Linux {
class QueueCore;
}

namespace LibUsb {

class Device {
public:
  // The time the bus contract gives a control request's answer.
  static constexpr unsigned ControlTimeoutMs = 500;
  // Interrupt reports kept for the reader at most; later ones are dropped until it reads.
  static constexpr std::size_t MaxQueuedReports = 1024;
  // How long after its arrival a refused opening is tried again, and how often.
  static constexpr unsigned ArrivalGraceMs = 1000;
  static constexpr unsigned OpenRetryMs = 100;
  // A transfer that failed in transmission is tried again this many times, this long apart.
  static constexpr int MaxRetries = 3;
  static constexpr unsigned RetryPauseMs = 20;
  // How long cancelling and closing wait for libusb to end a transfer.
  static constexpr unsigned CancelLimitMs = 2000;

  // Opens the interface a path names and claims it (no kernel driver is ever detached: an
  // interface a kernel driver holds is refused as busy); with reading, the standing interrupt IN
  // transfer starts. A device the system refuses this user within its first second on the bus is
  // tried again until that second is over (udev grants access a moment after the arrival). Null
  // and error: DeviceGone when nothing of the maker's is there, AccessDenied when another program
  // holds the interface, NoPermission when the system refuses this user the device.
  static std::shared_ptr<Device> Open(const std::string& path, bool overlapped, ErrorCode& error);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // A request of the driver interface, waited for.
  bool Ioctl(std::uint32_t code, const void* input, std::size_t inputLength, void* output, std::size_t outputCapacity,
             std::size_t* returned, ErrorCode& error);

  // Starts one bulk transfer (in: a read into buffer of capacity bytes; out: a write of length
  // bytes) whose outcome goes into state and, when it asks for it, to the bound queue.
  bool Start(bool in, void* buffer, std::size_t length, Overlapped::State& state, ErrorCode& error);
  // Waits until the state's transfer has ended.
  void Wait(Overlapped::State& state);

  // Returns once every cancelled transfer has ended; false (Timeout) when one did not within
  // CancelLimitMs: it stays outstanding.
  bool CancelAll(ErrorCode& error);
  // Cancels, releases the interface and closes; touches no buffer afterwards. False (Timeout) when
  // a transfer did not end: then the handle stays open, and the device must be kept alive.
  bool Close(ErrorCode& error);
  // After a Close that timed out: finishes it once libusb has ended every transfer; false while
  // one is still out.
  bool FinishClose();

  bool Bind(const std::shared_ptr<Linux::QueueCore>& queue, std::uintptr_t key, ErrorCode& error);
  void SetInterruptEvent(EventHandle event);
  EventHandle GetInterruptEvent();

private:
  Device(libusb_device_handle* handle, const InterfaceFacts& facts, std::uint8_t descriptorStrings[3]);
  static void OnTransferDone(libusb_transfer* transfer);
  static void OnInterruptDone(libusb_transfer* transfer);
  void Finish(libusb_transfer* transfer, ErrorCode error, std::size_t transferred); // under the mutex
  void RunRetries();
  void StartRetries();
  bool Control(const std::uint8_t* input, std::size_t inputLength, void* output, std::size_t outputCapacity,
               std::size_t* returned, ErrorCode& error);
  bool ReadReport(void* output, std::size_t capacity, std::size_t* returned, ErrorCode& error);
  bool CancelLocked(std::unique_lock<std::mutex>& lock, bool withInterrupt);

  ContextUse m_use; // first: the context outlives the handle
  libusb_device_handle* m_handle;
  InterfaceFacts m_facts;
  std::uint8_t m_manufacturerIndex;
  std::uint8_t m_productIndex;
  std::uint8_t m_serialIndex;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<libusb_transfer*, Overlapped::State*> m_outstanding;
  bool m_gone = false;
  bool m_closed = false;
  bool m_handleClosed = false;
  std::shared_ptr<Linux::QueueCore> m_queue;
  std::uintptr_t m_key = 0;
  EventHandle m_interruptEvent = InvalidEvent;
  std::deque<std::vector<std::uint8_t>> m_reports;
  libusb_transfer* m_interrupt = nullptr; // the standing interrupt IN transfer, while it stands
  std::vector<std::uint8_t> m_interruptBuffer;
  int m_interruptFailures = 0; // in a row

  // Transfers waiting to be tried again, in order, each with its time; the thread that does it.
  struct Retry {
    libusb_transfer* transfer;
    std::chrono::steady_clock::time_point due;
  };
  std::deque<Retry> m_retries;
  std::map<libusb_transfer*, int> m_attempts;
  libusb_transfer* m_retrying = nullptr; // taken by the retry thread, neither queued nor submitted
  bool m_cancelling = false;
  bool m_stopRetries = false;
  std::condition_variable m_retryWake;
  std::thread m_retryThread;
  std::vector<std::uint8_t> m_halted; // bulk endpoints that stalled, cleared before their next transfer
};

} // namespace LibUsb
} // namespace Platform
