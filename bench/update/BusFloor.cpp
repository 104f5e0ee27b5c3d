/*
 * Times echoed round trips over the virtual bus. CEchoDeviceProcess forks a child that plugs in
 * the echoing device, reports its path through one pipe and lives until the other pipe closes.
 * MeasureBusFloor opens that path, starts a first read and then sends through either the free
 * RoundTrip or CHandOver. Both collect the write's and the read's completions with RoundTripWait,
 * check the reply's length and start the next read, so a read is already outstanding whenever a
 * request goes out.
 */
#include "bench/update/BusFloor.h"

#include "platform/CompletionQueue.h"
#include "platform/DeviceFile.h"
#include "platform/Event.h"
#include "sim/CSimUSBDevice.h"
#include "usb/USBDriverInterface.h"

#include <atomic>
#include <memory>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace Bench {

namespace {

using Clock = std::chrono::steady_clock;
// Bounds each wait of the sending thread, so that a lost reply ends the measurement with a message
// instead of hanging it.
constexpr std::uint32_t CompletionWaitMs = 5000;
constexpr std::uintptr_t FloorKey = 1;
constexpr std::uintptr_t StopKey = 2;

class CEchoHandler : public Sim::CSimBulkHandler {
public:
  std::int32_t OnBulkOut(Sim::CSimUSBDevice& device, const std::uint8_t* data, std::size_t length) override {
    device.QueueBulkIn(std::vector<std::uint8_t>(data, data + length));
    return 0;
  }
};

// The child's whole life: plug in, say so, wait until the parent closes its end, unplug.
[[noreturn]] void RunEchoDevice(const std::string& name, int readyFd, int stopFd) {
  // Declared before the device, which keeps a pointer to it, so that it is destroyed after the
  // device.
  CEchoHandler handler;
  int status = 1;
  {
    Sim::CSimUSBDevice device(Ostra::USB::GUID_USB_GENERIC, name);
    device.SetBulkHandler(&handler);
    if (device.Plug()) {
      const std::string path = device.GetPath();
      (void)!write(readyFd, path.c_str(), path.size());
      close(readyFd);
      char byte;
      // Nothing is ever written to this pipe: the read blocks until the last write end closes and
      // then returns 0.
      while (read(stopFd, &byte, 1) > 0) {
      }
      device.Unplug();
      status = 0;
    }
  }
  // The block above has already destroyed the device. _exit skips the exit handlers and the
  // unflushed stdio buffers copied from the parent, which would otherwise run or print twice.
  _exit(status);
}

} // namespace

CEchoDeviceProcess::~CEchoDeviceProcess() { Stop(); }

bool CEchoDeviceProcess::Start(const std::string& name) {
  int ready[2];
  int stop[2];
  if (pipe(ready) != 0 || pipe(stop) != 0) {
    std::perror("pipe");
    return false;
  }
  m_pid = fork();
  if (m_pid < 0) {
    std::perror("fork");
    return false;
  }
  if (m_pid == 0) {
    close(ready[0]);
    // The child must drop its own copy of this write end, or its read of the stop pipe would never
    // see the end.
    close(stop[1]);
    RunEchoDevice(name, ready[1], stop[0]);
  }
  // With the parent's copy closed, the read below returns 0 if the child exits without reporting a
  // path, instead of blocking forever.
  close(ready[1]);
  close(stop[0]);
  m_stopFd = stop[1];
  char path[512];
  const ssize_t length = read(ready[0], path, sizeof path);
  close(ready[0]);
  if (length <= 0) {
    std::fprintf(stderr, "the echo device could not plug into the bus\n");
    Stop();
    return false;
  }
  m_path.assign(path, static_cast<std::size_t>(length));
  return true;
}

// The pipe is closed before the wait, because the child leaves its loop only then; the other order
// would block both. The reset members make a second call, such as the destructor's after an
// explicit Stop, do nothing.
void CEchoDeviceProcess::Stop() {
  if (m_stopFd >= 0) {
    close(m_stopFd);
    m_stopFd = -1;
  }
  if (m_pid > 0) {
    int status;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }
}

namespace {

// One device file bound to its own completion queue, closed with it.
struct BoundDevice {
  Platform::DeviceHandle file = Platform::InvalidDevice;
  Platform::CompletionQueueHandle queue = Platform::InvalidCompletionQueue;
  ~BoundDevice() {
    // The file goes first, so that the queue it is bound to still exists while its outstanding
    // read ends.
    if (file != Platform::InvalidDevice)
      Platform::CloseDevice(file);
    if (queue != Platform::InvalidCompletionQueue)
      Platform::CloseCompletionQueue(queue);
  }
};

bool Fail(const char* what) {
  // Fetched before anything else is called that could replace the last error.
  const Platform::ErrorCode error = Platform::GetLastError();
  std::fprintf(stderr, "bus floor: %s failed: %s\n", what, Platform::SystemErrorText(error).c_str());
  return false;
}

bool StartRead(BoundDevice& device, std::vector<std::uint8_t>& buffer, Platform::Overlapped& read) {
  read.Reset();
  std::size_t transferred = 0;
  if (Platform::ReadDevice(device.file, buffer.data(), buffer.size(), &read, &transferred))
    return true; // finished at once; its completion is still queued
  return Platform::GetLastError() == Platform::Error::IoPending || Fail("read");
}

// Finished at once or pending, the write counts as started; RoundTripWait still expects its
// completion from the queue.
bool StartWrite(BoundDevice& device, const std::vector<std::uint8_t>& request, Platform::Overlapped& write) {
  write.Reset();
  std::size_t transferred = 0;
  return Platform::WriteDevice(device.file, request.data(), request.size(), &write, &transferred) ||
         Platform::GetLastError() == Platform::Error::IoPending || Fail("write");
}

bool CheckReply(std::size_t transferred, std::size_t expected) {
  if (transferred == expected)
    return true;
  std::fprintf(stderr, "bus floor: a reply of %zu bytes to %zu\n", transferred, expected);
  return false;
}

// The waiting side of one round trip: true once both the write and the read have completed.
struct RoundTripWait {
  bool written = false;
  bool replied = false;
  std::size_t transferred = 0;

  // Takes one completion; true when it ends the round trip.
  bool Take(const Platform::CompletionPacket& packet, const Platform::Overlapped& write,
            const Platform::Overlapped& read) {
    // Operations are told apart by the address of their Overlapped, and the two completions may
    // arrive in either order.
    if (packet.overlapped == &write)
      written = true;
    else if (packet.overlapped == &read) {
      replied = true;
      transferred = packet.transferred;
    }
    if (!written || !replied)
      return false;
    // Cleared for the next round trip, as CHandOver's thread keeps one object for them all;
    // transferred stays for the caller to read.
    written = replied = false;
    return true;
  }
};

// One request and its reply: the write goes out while the read is outstanding; both complete
// through the queue. A new read is started for the next reply, as the USB library does.
bool RoundTrip(BoundDevice& device, const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& reply,
               Platform::Overlapped& write, Platform::Overlapped& read) {
  if (!StartWrite(device, request, write))
    return false;
  RoundTripWait wait;
  for (;;) {
    Platform::CompletionPacket packet;
    if (!Platform::WaitForCompletion(device.queue, packet, CompletionWaitMs))
      return Fail("completion");
    if (wait.Take(packet, write, read))
      break;
  }
  return CheckReply(wait.transferred, request.size()) && StartRead(device, reply, read);
}

// The completion thread of the hand-over floor and the event it hands over with.
class CHandOver {
public:
  CHandOver(BoundDevice& device, const Platform::Overlapped& write, const Platform::Overlapped& read)
      : m_device(device), m_event(Platform::CreateEvent(false, false)),
        m_thread([this, &write, &read] { Wait(write, read); }) {}
  ~CHandOver() {
    // The null operation and the key of its own set this packet apart from those of the device.
    // The thread is joined before the event closes, since it may still be setting it.
    Platform::PostCompletion(m_device.queue, Platform::CompletionPacket{StopKey, nullptr, 0});
    m_thread.join();
    Platform::CloseEvent(m_event);
  }

  // One request and its reply, handed over by the completion thread.
  bool RoundTrip(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& reply,
                 Platform::Overlapped& write, Platform::Overlapped& read) {
    if (!StartWrite(m_device, request, write))
      return false;
    if (Platform::WaitForAnyEvent(&m_event, 1, CompletionWaitMs) != 0 || m_failed.load())
      return Fail("hand-over");
    return CheckReply(m_transferred.load(), request.size()) && StartRead(m_device, reply, read);
  }

private:
  void Wait(const Platform::Overlapped& write, const Platform::Overlapped& read) {
    RoundTripWait wait;
    for (;;) {
      Platform::CompletionPacket packet;
      const bool ok = Platform::WaitForCompletion(m_device.queue, packet, Platform::WaitForever);
      if (ok && packet.overlapped == nullptr && packet.key == StopKey)
        return;
      // The wait itself failed and no operation came with it. The flag is stored before the event
      // is set, so that the woken sender sees it.
      if (!ok && packet.overlapped == nullptr) {
        m_failed.store(true);
        Platform::SetEvent(m_event);
        return;
      }
      if (wait.Take(packet, write, read)) {
        // Stored before the event, so that the sender reads the count of the round trip it was
        // woken for.
        m_transferred.store(wait.transferred);
        Platform::SetEvent(m_event);
      }
    }
  }

  BoundDevice& m_device;
  Platform::EventHandle m_event;
  std::atomic<std::size_t> m_transferred{0};
  std::atomic<bool> m_failed{false};
  // Last member on purpose: members are initialised in order of declaration, and the thread uses
  // the event and both atomics as soon as it starts.
  std::thread m_thread;
};

} // namespace

bool MeasureBusFloor(const std::string& path, std::size_t transferSize, std::uint32_t warmUp, std::uint32_t roundTrips,
                     FloorWaiter waiter, RoundTripFigures& figures) {
  // Buffers and operations first: they must outlive the device file, whose closing ends the
  // read still outstanding.
  std::vector<std::uint8_t> request(transferSize);
  for (std::size_t i = 0; i < request.size(); ++i)
    request[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // A reply has to fit into one read of this size, or CheckReply rejects its length.
  std::vector<std::uint8_t> reply(Ostra::USB::BulkReadSize);
  Platform::Overlapped write;
  Platform::Overlapped read;

  BoundDevice device;
  device.file = Platform::OpenDevice(path, Platform::OpenMode::Overlapped);
  if (device.file == Platform::InvalidDevice)
    return Fail("open");
  device.queue = Platform::CreateCompletionQueue();
  if (device.queue == Platform::InvalidCompletionQueue)
    return Fail("completion queue");
  if (!Platform::BindToCompletionQueue(device.queue, device.file, FloorKey))
    return Fail("bind");
  if (!StartRead(device, reply, read))
    return false;

  // Declared after the device and the operations, so that on every return its thread is joined
  // before they go away.
  std::unique_ptr<CHandOver> handOver;
  if (waiter == FloorWaiter::HandOver)
    handOver = std::make_unique<CHandOver>(device, write, read);
  auto roundTrip = [&] {
    return handOver ? handOver->RoundTrip(request, reply, write, read) : RoundTrip(device, request, reply, write, read);
  };
  for (std::uint32_t i = 0; i < warmUp; ++i)
    if (!roundTrip())
      return false;
  const auto start = Clock::now();
  for (std::uint32_t i = 0; i < roundTrips; ++i)
    if (!roundTrip())
      return false;
  const std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;

  figures.transferSize = transferSize;
  figures.roundTrips = roundTrips;
  figures.totalMs = elapsed.count();
  // For example, 2000 round trips in 100 ms give 100 * 1000 / 2000 = 50 us each. roundTrips must
  // not be 0; update_bench refuses that value at its start.
  figures.perRoundTripUs = elapsed.count() * 1000.0 / roundTrips;
  return true;
}

} // namespace Bench
