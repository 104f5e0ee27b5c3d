#include "sim/CSimUSBDevice.h"
#include "platform/DriverRequests.h"
#include "platform/linux/VirtualBus.h"
#include "sim/SimReplyTable.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Sim {

namespace VB = Platform::VirtualBus;

namespace {

const char* IoctlName(std::uint32_t code) {
  switch (code) {
  case Platform::IoctlRegisterEvent:
    return "RegisterEvent";
  case Platform::IoctlUnregisterEvent:
    return "UnregisterEvent";
  case Platform::IoctlReadInterrupt:
    return "read interrupt report";
  case Platform::IoctlIdentify:
    return "identification inquiry";
  case Platform::IoctlManufacturerIndex:
    return "manufacturer string index";
  case Platform::IoctlProductIndex:
    return "product string index";
  case Platform::IoctlSerialIndex:
    return "serial number string index";
  case Platform::IoctlInterfaceIndex:
    return "interface string index";
  case Platform::IoctlInterfaceNumber:
    return "interface number";
  case Platform::IoctlControlTransfer:
    return "control";
  default:
    return "unknown";
  }
}

std::string HexBytes(const std::uint8_t* data, std::size_t length, std::size_t shown) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length && i < shown; ++i) {
    if (i)
      text += ' ';
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  if (length > shown)
    text += " ...";
  return text;
}

// "ioctl control c0 04 00 00 00 00 02 00 -> 70 00": what the host asked and what it got.
std::string DescribeIoctl(std::uint32_t code, const std::uint8_t* input, std::size_t inputLength,
                          const SimReply& answer) {
  constexpr std::size_t kShown = 16;
  char number[16];
  std::snprintf(number, sizeof number, "0x%06X", code);
  std::string line = std::string("ioctl ") + number + " " + IoctlName(code);
  if (inputLength)
    line += " " + HexBytes(input, inputLength, kShown);
  if (answer.held)
    return line + " -> held";
  if (answer.status != 0)
    return line + " -> " + std::strerror(answer.status);
  line += " -> " + std::to_string(answer.data.size()) + " bytes";
  if (!answer.data.empty())
    line += ": " + HexBytes(answer.data.data(), answer.data.size(), kShown);
  return line;
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

} // namespace

struct CSimUSBDevice::Impl {
  Platform::Guid interfaceClass;
  std::string name;
  std::string path;

  mutable std::mutex mutex; // guards everything below that other threads touch
  SimDeviceIdentity identity;
  CSimBulkHandler* handler = nullptr;
  SimReplyTable replies;
  std::deque<std::vector<std::uint8_t>> bulkIn;
  std::deque<std::array<std::uint8_t, Platform::InterruptReportSize>> reports;
  std::deque<std::vector<std::uint8_t>> raw;
  std::vector<SimRequestRecord> log;
  bool eventRegistered = false;
  bool announced = false;
  bool interruptWanted = false; // a report arrived that may need announcing

  std::function<void(const std::string&)> trace;

  std::atomic<bool> plugged{false};
  int nameLockFd = -1;
  dev_t socketDevice = 0; // the socket file this device renamed into place
  ino_t socketInode = 0;
  std::atomic<bool> connected{false};
  std::atomic<bool> stop{false};
  // Set by the device's thread itself before it can call a handler: a handler that unplugs
  // must know its own thread even before Plug has stored the std::thread that runs it.
  std::atomic<std::thread::id> threadId{};
  int listenFd = -1;
  int wakeFd = -1;
  // A device that unplugged itself is plugged in again from whichever thread comes next (a
  // restart's timer, say): the handle to its old thread passes between threads under this lock.
  std::mutex threadMutex;
  std::thread thread;

  // Device thread only.
  int hostFd = -1;
  std::uint32_t bulkInTag = 0;
  std::uint32_t bulkInCapacity = 0;
  std::vector<std::uint32_t> heldTags; // requests left unanswered until the host cancels them
  std::vector<std::uint8_t> receive = std::vector<std::uint8_t>(VB::MaxDatagram + 1);
  // What one round of the loop sends, sent together at its end: the answer to a transfer and
  // the reply that transfer let out reach the host in one go, waking it once.
  std::vector<std::vector<std::uint8_t>> outbox;

  CSimUSBDevice* owner = nullptr;

  // Joins the device's thread, unless it is the caller's own: a device that unplugs itself is
  // joined by the next Plug or its destructor.
  void JoinThread() {
    std::thread ended;
    {
      std::lock_guard<std::mutex> lock(threadMutex);
      if (std::this_thread::get_id() == threadId.load())
        return;
      ended = std::move(thread);
    }
    if (ended.joinable())
      ended.join();
  }
  void Wake() {
    std::uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);
  }
  // The device's own thread looks at its queues before it waits again: only others wake it.
  void WakeFromOutside() {
    if (std::this_thread::get_id() != threadId.load())
      Wake();
  }
  void Run();
  void Send(std::vector<std::uint8_t> datagram);
  void SendQueued();
  void Reply(std::uint32_t tag, std::int32_t status, const std::vector<std::uint8_t>& data = {});
  void Accept();
  void DropHost();
  void ReadHost();
  void HandleRequest(const std::uint8_t* data, std::size_t length);
  SimReply Ioctl(std::uint32_t code, const std::uint8_t* input, std::size_t inputLength);
  void Flush();
};

CSimUSBDevice::CSimUSBDevice(const Platform::Guid& interfaceClass, std::string name, SimDeviceIdentity identity)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->interfaceClass = interfaceClass;
  m_impl->name = std::move(name);
  m_impl->identity = std::move(identity);
  m_impl->path = VB::ClassFolder(interfaceClass.ToString()) + "/" + m_impl->name;
  m_impl->owner = this;
  m_impl->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CSimUSBDevice::~CSimUSBDevice() {
  ReleaseName();
  m_impl->JoinThread();
  close(m_impl->wakeFd);
}

void CSimUSBDevice::SetTrace(std::function<void(const std::string& line)> trace) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->trace = std::move(trace);
}

std::string CSimUSBDevice::GetNameLockPath() const {
  return VB::BusRoot() + "/.lock-" + m_impl->interfaceClass.ToString() + "-" + m_impl->name;
}

std::vector<std::string> CSimUSBDevice::CheckTrust() const {
  std::vector<std::string> problems;
  for (const std::string& folder : {VB::BusRoot(), VB::ClassFolder(m_impl->interfaceClass.ToString())}) {
    if (VB::IsTrustedFolder(folder))
      continue;
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) {
      problems.push_back(folder + ": " + std::strerror(errno));
      continue;
    }
    std::string line = folder + " (";
    line += S_ISDIR(info.st_mode) ? "mode " + ModeText(info.st_mode) : std::string("not a directory");
    line += ", owner " + std::to_string(info.st_uid) + ")";
    problems.push_back(line);
  }
  return problems;
}

void CSimUSBDevice::SetBulkHandler(CSimBulkHandler* handler) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->handler = handler;
}

void CSimUSBDevice::SetIdentity(const SimDeviceIdentity& identity) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->identity = identity;
}

SimDeviceIdentity CSimUSBDevice::GetIdentity() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->identity;
}

void CSimUSBDevice::SetIoctlReply(std::uint32_t code, SimReply reply) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->replies.SetIoctlReply(code, std::move(reply));
}

void CSimUSBDevice::SetControlReply(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                    SimReply reply) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->replies.SetControlReply(requestType, request, value, std::move(reply));
}

void CSimUSBDevice::ClearReplies() {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->replies.Clear();
}

bool CSimUSBDevice::Plug() {
  Impl& d = *m_impl;
  if (d.plugged)
    return true;
  d.JoinThread(); // a device that unplugged itself from its own thread
  if (!VB::IsDeviceName(d.name)) {
    errno = EINVAL;
    return false;
  }
  if (d.path.size() > kMaxPathLength) {
    errno = ENAMETOOLONG;
    return false;
  }
  const std::string folder = VB::ClassFolder(d.interfaceClass.ToString());
  if (!VB::EnsureFolder(VB::BusRoot()) || !VB::EnsureFolder(folder))
    return false;

  // The name is this device's while it holds the lock: a second device under the same name
  // would take over the socket file and leave the first one unreachable. The kernel drops
  // the lock of a device that dies, so its stale socket file is replaced below.
  if (d.nameLockFd < 0) {
    const std::string lockPath = GetNameLockPath();
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
      return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno == EWOULDBLOCK ? EADDRINUSE : errno;
      close(fd);
      errno = error;
      return false;
    }
    d.nameLockFd = fd;
  }

  // Holding the name, the hidden name ".<name>" is this device's too: as short as it can be,
  // the same at every plugging.
  const std::string hidden = folder + "/." + d.name;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, hidden.c_str(), hidden.size() + 1);
  unlink(hidden.c_str());

  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
    int error = errno;
    close(fd);
    unlink(hidden.c_str());
    errno = error;
    return false;
  }
  // Only now, accepting connections, does the device appear under its name; a stale file of
  // that name (a device that died plugged in) goes first.
  unlink(d.path.c_str());
  struct stat info {};
  if (rename(hidden.c_str(), d.path.c_str()) != 0 || stat(d.path.c_str(), &info) != 0) {
    int error = errno;
    close(fd);
    unlink(hidden.c_str());
    errno = error;
    return false;
  }
  d.socketDevice = info.st_dev;
  d.socketInode = info.st_ino;
  d.listenFd = fd;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.log.clear();
    d.eventRegistered = d.announced = false;
    d.interruptWanted = !d.reports.empty();
  }
  d.stop = false;
  d.plugged = true;
  std::thread started([&d] { d.Run(); });
  std::lock_guard<std::mutex> lock(d.threadMutex);
  d.thread = std::move(started);
  return true;
}

void CSimUSBDevice::Unplug() {
  Impl& d = *m_impl;
  if (!d.plugged.exchange(false))
    return;
  // Only its own socket: whatever now lies under the name is not this device's to remove.
  struct stat info {};
  if (stat(d.path.c_str(), &info) == 0 && info.st_dev == d.socketDevice && info.st_ino == d.socketInode)
    unlink(d.path.c_str());
  d.stop = true;
  d.Wake();
  d.JoinThread();
}

void CSimUSBDevice::ReleaseName() {
  Unplug();
  if (m_impl->nameLockFd >= 0) {
    close(m_impl->nameLockFd);
    m_impl->nameLockFd = -1;
  }
}

bool CSimUSBDevice::IsPlugged() const { return m_impl->plugged; }
std::string CSimUSBDevice::GetPath() const { return m_impl->path; }
bool CSimUSBDevice::IsHostConnected() const { return m_impl->connected; }

bool CSimUSBDevice::QueueBulkIn(std::vector<std::uint8_t> transfer) {
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (m_impl->bulkIn.size() >= kMaxQueuedTransfers)
      return false;
    m_impl->bulkIn.push_back(std::move(transfer));
  }
  m_impl->WakeFromOutside();
  return true;
}

void CSimUSBDevice::ClearBulkIn() {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->bulkIn.clear();
}

void CSimUSBDevice::QueueInterruptReport(const std::array<std::uint8_t, 16>& report) {
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->reports.push_back(report);
    m_impl->interruptWanted = true;
  }
  m_impl->WakeFromOutside();
}

void CSimUSBDevice::SendRaw(std::vector<std::uint8_t> datagram) {
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->raw.push_back(std::move(datagram));
  }
  m_impl->WakeFromOutside();
}

std::vector<SimRequestRecord> CSimUSBDevice::GetRequestLog() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->log;
}

void CSimUSBDevice::ClearRequestLog() {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->log.clear();
}

// ---- the device thread ----------------------------------------------------------------------

void CSimUSBDevice::Impl::Run() {
  threadId = std::this_thread::get_id();
  while (!stop) {
    pollfd fds[3] = {{wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}, {hostFd, POLLIN, 0}};
    int count = hostFd >= 0 ? 3 : 2;
    if (poll(fds, count, -1) < 0 && errno != EINTR)
      break;
    if (fds[0].revents & POLLIN) {
      std::uint64_t value;
      (void)!read(wakeFd, &value, sizeof value);
    }
    if (stop)
      break;
    // The old connection's end first: a host that closed and at once opens again must not
    // find the device still busy with its own earlier connection.
    if (count == 3 && fds[2].revents)
      ReadHost();
    if (fds[1].revents & POLLIN)
      Accept();
    Flush();
    SendQueued();
  }
  // Unplugged: the socket file is already gone; now the connections end.
  DropHost();
  close(listenFd);
  listenFd = -1;
  // A later thread of the program may be given the same id.
  threadId = std::thread::id();
}

void CSimUSBDevice::Impl::Send(std::vector<std::uint8_t> datagram) {
  if (hostFd >= 0)
    outbox.push_back(std::move(datagram));
}

void CSimUSBDevice::Impl::SendQueued() {
  if (outbox.empty())
    return;
  std::vector<iovec> parts(outbox.size());
  std::vector<mmsghdr> messages(outbox.size());
  for (std::size_t i = 0; i < outbox.size(); ++i) {
    parts[i] = iovec{outbox[i].data(), outbox[i].size()};
    messages[i] = mmsghdr{};
    messages[i].msg_hdr.msg_iov = &parts[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  // Each datagram is tried once, as separate sends would be: one that fails is passed over.
  for (std::size_t sent = 0; hostFd >= 0 && sent < messages.size();) {
    const int count = sendmmsg(hostFd, &messages[sent], static_cast<unsigned>(messages.size() - sent), MSG_NOSIGNAL);
    if (count > 0)
      sent += static_cast<std::size_t>(count);
    else if (count == 0 || errno != EINTR)
      ++sent;
  }
  outbox.clear();
}

void CSimUSBDevice::Impl::Reply(std::uint32_t tag, std::int32_t status, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> datagram = VB::MakeHeader(VB::OpReply, tag);
  VB::PutU32(datagram, static_cast<std::uint32_t>(status));
  datagram.insert(datagram.end(), data.begin(), data.end());
  Send(std::move(datagram));
}

void CSimUSBDevice::Impl::Accept() {
  int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0)
    return;
  if (hostFd >= 0)
    ReadHost(); // notices a hang-up that came after this round's poll
  if (hostFd >= 0) {
    std::vector<std::uint8_t> busy = VB::MakeHeader(VB::OpBusy, 0);
    send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
    close(fd);
    return;
  }
  hostFd = fd;
  Send(VB::MakeHeader(VB::OpOpened, 0));
  connected = true;
  CSimBulkHandler* current;
  {
    std::lock_guard<std::mutex> lock(mutex);
    current = handler;
  }
  if (current)
    current->OnHostConnected(*owner);
}

void CSimUSBDevice::Impl::DropHost() {
  if (hostFd < 0)
    return;
  SendQueued(); // what was answered before the connection ends still goes out
  close(hostFd);
  hostFd = -1;
  bulkInTag = 0;
  heldTags.clear();
  connected = false;
  CSimBulkHandler* current;
  {
    std::lock_guard<std::mutex> lock(mutex);
    eventRegistered = announced = false;
    current = handler;
  }
  if (current)
    current->OnHostDisconnected(*owner);
}

void CSimUSBDevice::Impl::ReadHost() {
  for (;;) {
    ssize_t length = recv(hostFd, receive.data(), receive.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (length < 0) {
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        DropHost();
      return;
    }
    if (length == 0) {
      pollfd check{hostFd, POLLIN, 0};
      if (poll(&check, 1, 0) > 0 && (check.revents & (POLLHUP | POLLRDHUP | POLLERR))) {
        DropHost();
        return;
      }
      continue; // an empty datagram: malformed, no tag to answer
    }
    if (static_cast<std::size_t>(length) > VB::MaxDatagram) {
      if (length >= static_cast<ssize_t>(VB::HeaderSize))
        Reply(VB::GetU32(receive.data() + 4), EINVAL);
      continue;
    }
    HandleRequest(receive.data(), static_cast<std::size_t>(length));
    if (hostFd < 0 || stop)
      return;
  }
}

void CSimUSBDevice::Impl::HandleRequest(const std::uint8_t* data, std::size_t length) {
  if (length < VB::HeaderSize)
    return;
  const std::uint32_t tag = VB::GetU32(data + 4);
  const std::uint8_t* payload = data + VB::HeaderSize;
  const std::size_t payloadLength = length - VB::HeaderSize;
  auto malformed = [&] {
    if (tag != 0)
      Reply(tag, EINVAL);
  };
  switch (data[0]) {
  case VB::OpIoctl: {
    if (payloadLength < 8 || tag == 0)
      return malformed();
    const std::uint32_t code = VB::GetU32(payload);
    const std::uint32_t capacity = VB::GetU32(payload + 4);
    SimReply answer = Ioctl(code, payload + 8, payloadLength - 8);
    if (answer.status == 0 && answer.data.size() > capacity)
      answer.data.resize(capacity);
    std::function<void(const std::string&)> traceLine;
    {
      std::lock_guard<std::mutex> lock(mutex);
      traceLine = trace;
    }
    if (traceLine)
      traceLine(DescribeIoctl(code, payload + 8, payloadLength - 8, answer));
    if (answer.held) {
      heldTags.push_back(tag);
      return;
    }
    if (answer.delayMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
    return Reply(tag, answer.status, answer.status == 0 ? answer.data : std::vector<std::uint8_t>{});
  }
  case VB::OpBulkOut: {
    if (payloadLength == 0 || tag == 0)
      return malformed();
    CSimBulkHandler* current;
    {
      std::lock_guard<std::mutex> lock(mutex);
      current = handler;
    }
    std::int32_t status = current ? current->OnBulkOut(*owner, payload, payloadLength) : 0;
    std::vector<std::uint8_t> taken;
    if (status == 0)
      VB::PutU32(taken, static_cast<std::uint32_t>(payloadLength));
    return Reply(tag, status, taken);
  }
  case VB::OpBulkIn:
    if (payloadLength < 4 || tag == 0 || bulkInTag != 0)
      return malformed();
    bulkInTag = tag;
    bulkInCapacity = VB::GetU32(payload);
    return; // answered by Flush when a transfer waits
  case VB::OpCancel:
    if (payloadLength < 4)
      return malformed();
    if (bulkInTag != 0 && VB::GetU32(payload) == bulkInTag) {
      Reply(bulkInTag, ECANCELED);
      bulkInTag = 0;
    }
    if (auto held = std::find(heldTags.begin(), heldTags.end(), VB::GetU32(payload)); held != heldTags.end()) {
      Reply(*held, ECANCELED);
      heldTags.erase(held);
    }
    return; // every other request has been answered already
  default:
    return malformed();
  }
}

SimReply CSimUSBDevice::Impl::Ioctl(std::uint32_t code, const std::uint8_t* input, std::size_t inputLength) {
  std::lock_guard<std::mutex> lock(mutex);
  log.push_back(SimRequestRecord{code, std::vector<std::uint8_t>(input, input + inputLength)});
  if (auto answer = replies.Find(code, input, inputLength))
    return *answer;

  switch (code) {
  case Platform::IoctlRegisterEvent:
  case Platform::IoctlUnregisterEvent:
    if (inputLength != 4)
      return SimReply{EINVAL, {}};
    eventRegistered = code == Platform::IoctlRegisterEvent;
    announced = false;
    interruptWanted = !reports.empty();
    return SimReply{};
  case Platform::IoctlReadInterrupt: {
    if (reports.empty()) {
      announced = false;
      return SimReply{};
    }
    auto report = reports.front();
    reports.pop_front();
    return SimReply::Bytes(std::vector<std::uint8_t>(report.begin(), report.end()));
  }
  default:
    return AnswerIdentityRequest(identity, code, input, inputLength);
  }
}

void CSimUSBDevice::Impl::Flush() {
  if (hostFd < 0)
    return;
  std::deque<std::vector<std::uint8_t>> rawOut;
  std::vector<std::uint8_t> transfer;
  bool haveTransfer = false;
  bool announce = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    rawOut.swap(raw);
    if (bulkInTag != 0 && !bulkIn.empty()) {
      transfer = std::move(bulkIn.front());
      bulkIn.pop_front();
      haveTransfer = true;
    }
    if (interruptWanted) {
      interruptWanted = false;
      if (eventRegistered && !announced && !reports.empty()) {
        announced = true;
        announce = true;
      }
    }
  }
  for (const auto& datagram : rawOut)
    Send(datagram);
  if (haveTransfer) {
    const std::uint32_t tag = bulkInTag;
    bulkInTag = 0;
    if (transfer.size() > bulkInCapacity)
      Reply(tag, EMSGSIZE);
    else
      Reply(tag, 0, transfer);
  }
  if (announce)
    Send(VB::MakeHeader(VB::OpInterrupt, 0));
}

} // namespace Sim
