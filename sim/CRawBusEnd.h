#pragma once
// One end of a virtual-bus connection that sends and receives datagrams exactly as given: a
// scripted peer for tests that check either side's bytes on the wire.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Sim {

class CRawBusEnd {
public:
  ~CRawBusEnd();
  CRawBusEnd(const CRawBusEnd&) = delete;
  CRawBusEnd& operator=(const CRawBusEnd&) = delete;

  // A device end: listens at path (the folder must exist). Null on failure.
  static std::unique_ptr<CRawBusEnd> Listen(const std::string& path);
  // A host end: connects to a device at path. Null on failure.
  static std::unique_ptr<CRawBusEnd> Connect(const std::string& path);

  // Device end: waits for the host to connect. False on time-out.
  bool Accept(int timeoutMs);

  bool Send(const std::vector<std::uint8_t>& datagram);
  // Waits for one datagram; false on time-out or when the other end closed.
  bool Receive(std::vector<std::uint8_t>& datagram, int timeoutMs);
  // True when the other end has closed the connection (waits up to timeoutMs for it).
  bool WaitForHangUp(int timeoutMs);
  // Ends the connection (device end: also stops listening and removes the socket file).
  void Close();

private:
  CRawBusEnd() = default;
  int m_listenFd = -1;
  int m_fd = -1;
  std::string m_path;
};

} // namespace Sim
