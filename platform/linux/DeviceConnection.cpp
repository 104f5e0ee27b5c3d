#include "platform/linux/DeviceConnection.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform::Linux {

namespace VB = VirtualBus;

namespace {

// The bus's time limit for a device to answer a new connection with OPENED or BUSY; a device that
// is slower has failed the opening.
constexpr auto OpenAnswerTimeout = std::chrono::milliseconds(500);
constexpr int MaxEventsPerWait = 16;
constexpr std::uint64_t WakeId = 0;

void Wake(int fd) {
  std::uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
}

void DrainWake(int fd) {
  std::uint64_t value;
  (void)!read(fd, &value, sizeof value);
}

bool IsDisconnect(int error) { return error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == ENODEV; }

// Milliseconds for poll until the deadline: 0 once it has passed, -1 without one.
int PollTimeout(const Connection::Deadline* deadline) {
  if (!deadline)
    return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool SetBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0)
    return false;
  return fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

} // namespace

// ---- QueueCore ------------------------------------------------------------------------------

QueueCore::~QueueCore() {
  close(m_epollFd);
  close(m_wakeFd);
}

bool QueueCore::Add(const std::shared_ptr<Connection>& connection, int fd, std::uint64_t& id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  id = m_nextId++;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = id;
  if (epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &event) != 0)
    return false;
  m_bound[id] = connection;
  return true;
}

void QueueCore::Remove(std::uint64_t id, int fd) {
  std::shared_ptr<Connection> keep; // released after the lock: it may be the last reference
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_bound.find(id);
  if (it == m_bound.end())
    return;
  epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr);
  keep = std::move(it->second);
  m_bound.erase(it);
}

std::vector<std::shared_ptr<Connection>> QueueCore::DetachAll() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::shared_ptr<Connection>> all;
  for (auto& entry : m_bound)
    all.push_back(std::move(entry.second));
  m_bound.clear();
  return all;
}

void QueueCore::Push(const CompletionPacket& packet, ErrorCode error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ready.push_back(Entry{packet, error});
  // A thread that drains a device from inside Wait finds the entry itself; only a sleeping
  // waiter needs the wake-up.
  if (m_sleepers > 0)
    Wake(m_wakeFd);
}

bool QueueCore::Wait(CompletionPacket& packet, std::uint32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_ready.empty()) {
      Entry entry = m_ready.front();
      m_ready.pop_front();
      lock.unlock();
      packet = entry.packet;
      if (entry.error != 0) {
        SetLastError(entry.error);
        return false;
      }
      return true;
    }
    int wait = -1;
    if (timeoutMs != WaitForever) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        packet = CompletionPacket{};
        SetLastError(Error::Timeout);
        return false;
      }
      wait = static_cast<int>(left.count());
    }
    ++m_sleepers;
    lock.unlock();

    epoll_event events[MaxEventsPerWait];
    int count = epoll_wait(m_epollFd, events, MaxEventsPerWait, wait);

    std::vector<std::shared_ptr<Connection>> readable;
    lock.lock();
    --m_sleepers;
    for (int i = 0; i < count; ++i) {
      if (events[i].data.u64 == WakeId) {
        DrainWake(m_wakeFd);
        continue;
      }
      auto it = m_bound.find(events[i].data.u64);
      if (it != m_bound.end())
        readable.push_back(it->second);
    }
    lock.unlock();
    for (auto& connection : readable)
      connection->Pump();
  }
}

// ---- Connection -----------------------------------------------------------------------------

Connection::Connection(int fd, int wakeFd) : m_fd(fd), m_wakeFd(wakeFd), m_receive(VB::MaxDatagram + 1) {}

Connection::~Connection() {
  close(m_fd);
  close(m_wakeFd);
}

std::shared_ptr<Connection> Connection::Open(const std::string& path, ErrorCode& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    error = ENAMETOOLONG;
    return nullptr;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  // Not blocking while connecting: a device that never accepts fills its backlog, and a
  // blocking connect would then wait for ever.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  auto fail = [&](ErrorCode code) {
    close(fd);
    error = code;
    return nullptr;
  };
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail(errno);
  if (!SetBlocking(fd, true))
    return fail(errno);

  const Deadline deadline = std::chrono::steady_clock::now() + OpenAnswerTimeout;
  pollfd answer{fd, POLLIN, 0};
  int ready;
  do
    ready = poll(&answer, 1, PollTimeout(&deadline));
  while (ready < 0 && errno == EINTR);
  if (ready < 0)
    return fail(errno);
  if (ready == 0)
    return fail(ETIMEDOUT);

  std::uint8_t first[VB::HeaderSize];
  ssize_t length = recv(fd, first, sizeof first, MSG_TRUNC | MSG_DONTWAIT);
  if (length < 0)
    return fail(errno);
  if (length == static_cast<ssize_t>(VB::HeaderSize) && first[0] == VB::OpBusy)
    return fail(Error::AccessDenied);
  if (length != static_cast<ssize_t>(VB::HeaderSize) || first[0] != VB::OpOpened)
    return fail(length == 0 ? ECONNRESET : EPROTO);

  int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0)
    return fail(errno);
  return std::shared_ptr<Connection>(new Connection(fd, wakeFd));
}

std::uint32_t Connection::NextTag() {
  for (;;) {
    std::uint32_t tag = m_nextTag++;
    if (tag != 0 && m_outstanding.count(tag) == 0)
      return tag;
  }
}

bool Connection::SendDatagram(const std::vector<std::uint8_t>& head, const void* data, std::size_t length) {
  iovec parts[2] = {{const_cast<std::uint8_t*>(head.data()), head.size()}, {const_cast<void*>(data), length}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = length ? 2 : 1;
  ssize_t sent;
  do
    sent = sendmsg(m_fd, &message, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  return sent >= 0;
}

bool Connection::Start(const Request& request, Overlapped::State& state, ErrorCode& error, std::uint32_t* startedTag) {
  if (VB::HeaderSize + request.fields.size() + request.dataLength > VB::MaxDatagram) {
    error = EMSGSIZE;
    return false;
  }
  std::uint32_t tag;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) {
      error = Error::InvalidParameter;
      return false;
    }
    if (m_gone) {
      error = Error::DeviceGone;
      return false;
    }
    tag = NextTag();
    state.error = 0;
    state.transferred = 0;
    state.started = true;
    state.pending.store(true, std::memory_order_release);
    void* buffer = request.replyBuffer;
    std::size_t capacity = request.replyCapacity;
    if (request.op == VB::OpBulkOut)
      capacity = request.dataLength; // the device cannot take more than it was sent
    m_outstanding[tag] = Outstanding{&state, request.op, buffer, capacity};
  }
  if (startedTag)
    *startedTag = tag;

  std::vector<std::uint8_t> head = VB::MakeHeader(request.op, tag);
  head.insert(head.end(), request.fields.begin(), request.fields.end());
  if (SendDatagram(head, request.data, request.dataLength))
    return true;

  int sendError = errno;
  // The device has gone; what it answered before it went is still waiting to be read, and those
  // requests must end with their answers, not as lost.
  if (IsDisconnect(sendError))
    Pump();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (IsDisconnect(sendError))
    GoneLocked();
  auto it = m_outstanding.find(tag);
  if (it == m_outstanding.end()) {
    // Completed meanwhile (closed, cancelled or unplugged): its outcome has been delivered.
    return true;
  }
  m_outstanding.erase(it);
  state.pending.store(false, std::memory_order_release);
  error = IsDisconnect(sendError) ? Error::DeviceGone : static_cast<ErrorCode>(sendError);
  return false;
}

void Connection::Complete(Overlapped::State& state, ErrorCode error, std::size_t transferred) {
  state.error = error;
  state.transferred = transferred;
  const bool post = state.postToQueue && m_queue;
  Overlapped* owner = state.owner;
  // The waiter may destroy a stack state as soon as pending drops: nothing touches it after.
  state.pending.store(false, std::memory_order_release);
  if (post && owner)
    m_queue->Push(CompletionPacket{m_key, owner, transferred}, error);
  m_changed.notify_all();
  if (m_pollerActive)
    Wake(m_wakeFd);
}

void Connection::CompleteAll(ErrorCode error) {
  auto outstanding = std::move(m_outstanding);
  m_outstanding.clear();
  for (auto& entry : outstanding)
    Complete(*entry.second.state, error, 0);
}

void Connection::GoneLocked() {
  if (m_gone)
    return;
  m_gone = true;
  CompleteAll(Error::DeviceGone);
  // A hung-up socket stays readable; the queue must stop watching it.
  if (m_queue)
    m_queue->Remove(m_queueId, m_fd);
}

bool Connection::Wait(Overlapped::State& state, const Deadline* deadline) {
  for (;;) {
    Pump();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!state.pending.load(std::memory_order_acquire))
      return true;
    if (deadline && std::chrono::steady_clock::now() >= *deadline)
      return false;
    if (m_pollerActive) {
      if (deadline)
        m_changed.wait_until(lock, *deadline);
      else
        m_changed.wait(lock);
      continue;
    }
    // This thread watches the socket; the others wait for it to hand the role on.
    m_pollerActive = true;
    lock.unlock();
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    if (poll(fds, 2, PollTimeout(deadline)) > 0 && (fds[1].revents & POLLIN))
      DrainWake(m_wakeFd);
    lock.lock();
    m_pollerActive = false;
    m_changed.notify_all();
  }
}

void Connection::Abandon(std::uint32_t tag, ErrorCode error) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_outstanding.find(tag);
    if (it == m_outstanding.end())
      return;
    Overlapped::State& state = *it->second.state;
    m_outstanding.erase(it);
    Complete(state, error, 0);
    if (m_gone || m_closed)
      return;
  }
  SendCancel(tag);
}

void Connection::Pump() {
  std::lock_guard<std::mutex> reading(m_readMutex);
  bool reset = false;
  while (!m_closed) {
    ssize_t length = recv(m_fd, m_receive.data(), m_receive.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (length < 0) {
      if (errno == EINTR)
        continue;
      // A device that leaves with requests of ours unread resets the connection, and the
      // kernel reports that before the answers it sent until then: those still count.
      if (errno == ECONNRESET && !reset) {
        reset = true;
        continue;
      }
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && !reset)
        return;
      std::lock_guard<std::mutex> lock(m_mutex);
      GoneLocked();
      return;
    }
    if (length == 0) {
      // Either the device hung up or it sent an empty datagram (malformed, dropped).
      pollfd check{m_fd, POLLIN, 0};
      if (poll(&check, 1, 0) > 0 && (check.revents & (POLLHUP | POLLRDHUP | POLLERR))) {
        std::lock_guard<std::mutex> lock(m_mutex);
        GoneLocked();
        return;
      }
      continue;
    }
    if (static_cast<std::size_t>(length) > VB::MaxDatagram)
      continue; // larger than the link allows: malformed
    HandleDatagram(m_receive.data(), static_cast<std::size_t>(length));
  }
}

void Connection::HandleDatagram(const std::uint8_t* data, std::size_t length) {
  if (length < VB::HeaderSize)
    return;
  const std::uint32_t tag = VB::GetU32(data + 4);
  switch (data[0]) {
  case VB::OpReply:
    HandleReply(tag, data, length);
    return;
  case VB::OpInterrupt: {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_interruptEvent)
      SetEvent(m_interruptEvent);
    return;
  }
  default:
    return; // unknown, or OPENED/BUSY out of place: dropped
  }
}

void Connection::HandleReply(std::uint32_t tag, const std::uint8_t* data, std::size_t length) {
  if (length < VB::HeaderSize + VB::StatusSize)
    return;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_outstanding.find(tag);
  if (it == m_outstanding.end())
    return; // no such request, or one cancelled: dropped
  Outstanding request = it->second;
  m_outstanding.erase(it);

  const auto status = static_cast<std::int32_t>(VB::GetU32(data + VB::HeaderSize));
  const std::uint8_t* payload = data + VB::HeaderSize + VB::StatusSize;
  const std::size_t payloadLength = length - VB::HeaderSize - VB::StatusSize;
  if (status != 0) {
    Complete(*request.state, status > 0 ? static_cast<ErrorCode>(status) : EPROTO, 0);
    return;
  }
  if (request.op == VB::OpBulkOut) {
    if (payloadLength < 4) {
      Complete(*request.state, EPROTO, 0);
      return;
    }
    std::size_t taken = VB::GetU32(payload);
    Complete(*request.state, 0, taken < request.capacity ? taken : request.capacity);
    return;
  }
  if (payloadLength > request.capacity) {
    Complete(*request.state, EMSGSIZE, 0);
    return;
  }
  if (payloadLength)
    std::memcpy(request.buffer, payload, payloadLength);
  Complete(*request.state, 0, payloadLength);
}

void Connection::CancelAll() {
  std::vector<std::uint32_t> tags;
  std::vector<std::uint8_t> heads;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_outstanding)
      tags.push_back(entry.first);
    CompleteAll(Error::OperationAborted);
    if (m_gone || m_closed)
      return;
  }
  // The device still answers the cancelled requests; their tags are no longer outstanding, so
  // those answers are dropped when they arrive.
  for (std::uint32_t tag : tags)
    SendCancel(tag);
}

void Connection::SendCancel(std::uint32_t tag) {
  std::uint32_t cancelTag;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    cancelTag = NextTag();
  }
  std::vector<std::uint8_t> head = VB::MakeHeader(VB::OpCancel, cancelTag);
  VB::PutU32(head, tag);
  SendDatagram(head, nullptr, 0);
}

void Connection::Close() {
  std::shared_ptr<QueueCore> queue;
  std::uint64_t id;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    CompleteAll(Error::OperationAborted);
    queue = std::move(m_queue);
    m_queue.reset();
    id = m_queueId;
  }
  if (queue)
    queue->Remove(id, m_fd);
  // The device sees its connection end; the descriptor itself is released with the last
  // reference, so that a thread still draining it never reads a reused descriptor.
  shutdown(m_fd, SHUT_RDWR);
}

bool Connection::Bind(const std::shared_ptr<Connection>& self, const std::shared_ptr<QueueCore>& queue,
                      std::uintptr_t key, ErrorCode& error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_closed || m_queue) {
    error = Error::InvalidParameter;
    return false;
  }
  if (m_gone) {
    error = Error::DeviceGone;
    return false;
  }
  if (!queue->Add(self, m_fd, m_queueId)) {
    error = errno;
    return false;
  }
  m_queue = queue;
  m_key = key;
  return true;
}

void Connection::DetachQueue(const QueueCore* queue) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_queue.get() == queue)
    m_queue.reset();
}

void Connection::SetInterruptEvent(EventHandle event) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_interruptEvent = event;
}

EventHandle Connection::GetInterruptEvent() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_interruptEvent;
}

} // namespace Platform::Linux
