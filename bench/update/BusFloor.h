#pragma once
// The bus's own floor: request-and-reply round trips over the virtual USB bus with nothing of the
// tool in the way. An echo device in a process of its own answers every bulk OUT transfer with the
// same bytes; the host side makes the calls the USB library makes (an overlapped read outstanding,
// an overlapped write, completions from one completion queue whose waiting thread reads the socket
// itself), on one thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace Bench {

// The echo device's process. Start it before the program starts any thread: it forks.
class CEchoDeviceProcess {
public:
  CEchoDeviceProcess() = default;
  ~CEchoDeviceProcess(); // unplugs the device and waits for its process
  CEchoDeviceProcess(const CEchoDeviceProcess&) = delete;
  CEchoDeviceProcess& operator=(const CEchoDeviceProcess&) = delete;

  // Plugs the echo device into the current bus root under name; returns once it accepts
  // connections. False (with a message on stderr) if it could not.
  bool Start(const std::string& name);
  void Stop();
  const std::string& GetPath() const { return m_path; }

private:
  pid_t m_pid = -1;
  int m_stopFd = -1; // closing it tells the device's process to unplug
  std::string m_path;
};

struct RoundTripFigures {
  std::size_t transferSize = 0;
  std::uint32_t roundTrips = 0;
  double totalMs = 0;
  double perRoundTripUs = 0;
};

// How the host side waits for a round trip's completions.
enum class FloorWaiter {
  // The thread that sends waits on the completion queue itself: the bus's own floor.
  SendingThread,
  // A second thread waits on the queue and hands each finished round trip (write and reply) to
  // the sending thread through an event, which then starts the next read and sends again: the
  // one hand-over a design with a completion thread and a GUI thread cannot avoid.
  HandOver,
};

// Opens the device at path, makes `warmUp` round trips untimed, then `roundTrips` timed ones of
// transferSize bytes each way. False (with a message on stderr) on any failure.
bool MeasureBusFloor(const std::string& path, std::size_t transferSize, std::uint32_t warmUp, std::uint32_t roundTrips,
                     FloorWaiter waiter, RoundTripFigures& figures);

} // namespace Bench
