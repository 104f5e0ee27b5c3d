/*
 * Opens Unix-domain sequenced-packet sockets, which keep the bounds of each datagram. A device end
 * comes from Listen and needs Accept before data can flow; a host end from Connect is ready at
 * once. Both then send and receive on the same member descriptor, and Close, also run by the
 * destructor, returns the object to its unconnected state.
 */
#include "sim/CRawBusEnd.h"
#include "platform/linux/VirtualBus.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Sim {

namespace {

bool MakeAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, since the closing null needs a byte: a 108-byte sun_path holds
  // at most 107 characters.
  if (path.size() >= sizeof address.sun_path)
    return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool WaitReadable(int fd, int timeoutMs) {
  pollfd check{fd, POLLIN, 0};
  return poll(&check, 1, timeoutMs) > 0;
}

} // namespace

CRawBusEnd::~CRawBusEnd() { Close(); }

std::unique_ptr<CRawBusEnd> CRawBusEnd::Listen(const std::string& path) {
  sockaddr_un address;
  if (!MakeAddress(path, address))
    return nullptr;
  std::unique_ptr<CRawBusEnd> end(new CRawBusEnd);
  end->m_listenFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (end->m_listenFd < 0 || bind(end->m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(end->m_listenFd, 4) != 0)
    return nullptr;
  // Set only now because Close unlinks m_path: after a failed bind, the destructor must not remove
  // a socket file that belongs to another listener.
  end->m_path = path;
  return end;
}

std::unique_ptr<CRawBusEnd> CRawBusEnd::Connect(const std::string& path) {
  sockaddr_un address;
  if (!MakeAddress(path, address))
    return nullptr;
  std::unique_ptr<CRawBusEnd> end(new CRawBusEnd);
  end->m_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (end->m_fd < 0 || connect(end->m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return nullptr;
  return end;
}

bool CRawBusEnd::Accept(int timeoutMs) {
  if (m_listenFd < 0 || !WaitReadable(m_listenFd, timeoutMs))
    return false;
  m_fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  return m_fd >= 0;
}

bool CRawBusEnd::Send(const std::vector<std::uint8_t>& datagram) {
  // MSG_NOSIGNAL makes a closed peer a false result instead of a SIGPIPE that could end the
  // process.
  return m_fd >= 0 &&
         send(m_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(datagram.size());
}

bool CRawBusEnd::Receive(std::vector<std::uint8_t>& datagram, int timeoutMs) {
  if (m_fd < 0 || !WaitReadable(m_fd, timeoutMs))
    return false;
  // One byte above the limit, so an oversized datagram shows as longer than MaxDatagram instead of
  // being cut to a valid size.
  datagram.resize(Platform::VirtualBus::MaxDatagram + 1);
  ssize_t length = recv(m_fd, datagram.data(), datagram.size(), 0);
  if (length <= 0)
    return false;
  datagram.resize(static_cast<std::size_t>(length));
  return true;
}

bool CRawBusEnd::WaitForHangUp(int timeoutMs) {
  if (m_fd < 0)
    return true;
  // Only the hang-up is asked for, so waiting data does not end the wait; poll reports POLLHUP
  // unasked.
  pollfd check{m_fd, POLLRDHUP, 0};
  return poll(&check, 1, timeoutMs) > 0 && (check.revents & (POLLRDHUP | POLLHUP));
}

void CRawBusEnd::Close() {
  if (!m_path.empty())
    unlink(m_path.c_str());
  m_path.clear();
  if (m_fd >= 0)
    close(m_fd);
  if (m_listenFd >= 0)
    close(m_listenFd);
  m_fd = m_listenFd = -1;
}

} // namespace Sim
