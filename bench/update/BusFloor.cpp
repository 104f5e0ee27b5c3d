#include "bench/update/BusFloor.h"

#include "platform/CompletionQueue.h"
#include "platform/DeviceFile.h"
#include "sim/CSimUSBDevice.h"
#include "usb/USBDriverInterface.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace Bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t CompletionWaitMs = 5000;
constexpr std::uintptr_t FloorKey = 1;

class CEchoHandler : public Sim::CSimBulkHandler {
public:
  std::int32_t OnBulkOut(Sim::CSimUSBDevice& device, const std::uint8_t* data, std::size_t length) override {
    device.QueueBulkIn(std::vector<std::uint8_t>(data, data + length));
    return 0;
  }
};

// The child's whole life: plug in, say so, wait until the parent closes its end, unplug.
[[noreturn]] void RunEchoDevice(const std::string& name, int readyFd, int stopFd) {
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
      while (read(stopFd, &byte, 1) > 0) {
      }
      device.Unplug();
      status = 0;
    }
  }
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
    close(stop[1]);
    RunEchoDevice(name, ready[1], stop[0]);
  }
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
    if (file != Platform::InvalidDevice)
      Platform::CloseDevice(file);
    if (queue != Platform::InvalidCompletionQueue)
      Platform::CloseCompletionQueue(queue);
  }
};

bool Fail(const char* what) {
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

// One request and its reply: the write goes out while the read is outstanding; both complete
// through the queue. A new read is started for the next reply, as the USB library does.
bool RoundTrip(BoundDevice& device, const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& reply,
               Platform::Overlapped& write, Platform::Overlapped& read) {
  write.Reset();
  std::size_t transferred = 0;
  if (!Platform::WriteDevice(device.file, request.data(), request.size(), &write, &transferred) &&
      Platform::GetLastError() != Platform::Error::IoPending)
    return Fail("write");
  bool written = false;
  bool replied = false;
  while (!written || !replied) {
    Platform::CompletionPacket packet;
    if (!Platform::WaitForCompletion(device.queue, packet, CompletionWaitMs))
      return Fail("completion");
    if (packet.overlapped == &write) {
      written = true;
    } else if (packet.overlapped == &read) {
      if (packet.transferred != request.size()) {
        std::fprintf(stderr, "bus floor: a reply of %zu bytes to %zu\n", packet.transferred, request.size());
        return false;
      }
      replied = true;
    }
  }
  return StartRead(device, reply, read);
}

} // namespace

bool MeasureBusFloor(const std::string& path, std::size_t transferSize, std::uint32_t warmUp, std::uint32_t roundTrips,
                     RoundTripFigures& figures) {
  // Buffers and operations first: they must outlive the device file, whose closing ends the
  // read still outstanding.
  std::vector<std::uint8_t> request(transferSize);
  for (std::size_t i = 0; i < request.size(); ++i)
    request[i] = static_cast<std::uint8_t>(i * 7 + 3);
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
  for (std::uint32_t i = 0; i < warmUp; ++i)
    if (!RoundTrip(device, request, reply, write, read))
      return false;
  const auto start = Clock::now();
  for (std::uint32_t i = 0; i < roundTrips; ++i)
    if (!RoundTrip(device, request, reply, write, read))
      return false;
  const std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;

  figures.transferSize = transferSize;
  figures.roundTrips = roundTrips;
  figures.totalMs = elapsed.count();
  figures.perRoundTripUs = elapsed.count() * 1000.0 / roundTrips;
  return true;
}

} // namespace Bench
