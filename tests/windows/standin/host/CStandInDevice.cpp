/*
 * Answers the host's callbacks for one simulated device: control requests directly, bulk writes
 * through a queue and a thread that the device owns. The host calls OnIoctl and OnBulkOut while it
 * holds its own lock; the first logs and answers, the second only queues the write. RunWrites
 * takes writes off in order, calls the handler with no lock held and completes each through the
 * host. The mutex in Impl guards all of its changing state but the atomic flag, and is released
 * before a call into the host. A number of 0 means unplugged.
 */
#include "tests/windows/standin/host/CStandInDevice.h"

#include "platform/DriverRequests.h"
#include "tests/windows/standin/host/CStandInHost.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace StandIn {

struct CStandInDevice::Impl : CDeviceModel {
  Impl(CStandInDevice& owner, const Platform::Guid& interfaceClass, Sim::SimDeviceIdentity identity)
      : owner(owner), interfaceClass(interfaceClass), identity(std::move(identity)) {}

  CStandInDevice& owner;
  const Platform::Guid interfaceClass;

  mutable std::mutex mutex; // taken under the host's lock, never the other way round
  std::condition_variable changed;
  Sim::SimDeviceIdentity identity;
  Sim::SimReplyTable replies;
  std::vector<Sim::SimRequestRecord> log;
  CStandInBulkHandler* handler = nullptr;
  std::deque<std::pair<unsigned, std::vector<std::uint8_t>>> writes;
  int number = 0; // the host's number for it while plugged in
  std::string path;
  bool stop = false;
  std::atomic<bool> connected{false};
  std::thread writer;

  std::optional<Sim::SimReply> OnIoctl(std::uint32_t code, const std::uint8_t* input,
                                       std::size_t inputLength) override {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(Sim::SimRequestRecord{code, std::vector<std::uint8_t>(input, input + inputLength)});
    if (auto answer = replies.Find(code, input, inputLength))
      return answer;
    // Returning nothing hands these three to the host, which keeps the registered event and the
    // report queue. A reply set by a test is looked up first and so replaces even them.
    if (code == Platform::IoctlRegisterEvent || code == Platform::IoctlUnregisterEvent ||
        code == Platform::IoctlReadInterrupt)
      return std::nullopt;
    return Sim::AnswerIdentityRequest(identity, code, input, inputLength);
  }

  void OnBulkOut(unsigned request, std::vector<std::uint8_t> data) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The host holds its lock here, so the handler must not run on this thread: it may call
      // QueueBulkIn, which takes that same lock.
      writes.emplace_back(request, std::move(data));
    }
    changed.notify_all();
  }

  void OnConnection(bool isConnected) override { connected = isConnected; }

  void RunWrites() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stop || !writes.empty(); });
      if (stop)
        return;
      auto [request, data] = std::move(writes.front());
      writes.pop_front();
      // The handler is read under the lock and called after it is released, since it may call back
      // into this device. With no handler the write is accepted with error 0.
      CStandInBulkHandler* current = handler;
      lock.unlock();
      const std::int32_t error = current ? current->OnBulkOut(owner, data.data(), data.size()) : 0;
      SharedHost().CompleteWrite(request, error);
      lock.lock();
    }
  }

  int Number() const {
    std::lock_guard<std::mutex> lock(mutex);
    return number;
  }
};

CStandInDevice::CStandInDevice(const Platform::Guid& interfaceClass, std::string, Sim::SimDeviceIdentity identity)
    : m_impl(std::make_unique<Impl>(*this, interfaceClass, std::move(identity))) {
  // Started in the body because the thread reads m_impl, which is set only once the initialiser
  // has finished.
  m_impl->writer = std::thread([this] { m_impl->RunWrites(); });
}

CStandInDevice::~CStandInDevice() {
  // Unplugging first ends the host's callbacks, so no write is queued while the thread is being
  // stopped.
  Unplug();
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->stop = true;
  }
  m_impl->changed.notify_all();
  m_impl->writer.join();
}

void CStandInDevice::SetBulkHandler(CStandInBulkHandler* handler) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->handler = handler;
}

void CStandInDevice::SetIdentity(const Sim::SimDeviceIdentity& identity) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->identity = identity;
}

void CStandInDevice::SetIoctlReply(std::uint32_t code, Sim::SimReply reply) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->replies.SetIoctlReply(code, std::move(reply));
}

void CStandInDevice::SetControlReply(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                     Sim::SimReply reply) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->replies.SetControlReply(requestType, request, value, std::move(reply));
}

void CStandInDevice::ClearReplies() {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->replies.Clear();
}

bool CStandInDevice::Plug() {
  if (IsPlugged())
    return true;
  DeviceOptions options;
  options.interfaceClass = m_impl->interfaceClass;
  try {
    CStandInHost& host = SharedHost();
    // Both host calls finish before the device's mutex is taken, which keeps the lock order host
    // first, device second.
    const int number = host.PlugDevice(*m_impl, options);
    const std::string path = host.GetPath(number);
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->number = number;
    m_impl->path = path;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void CStandInDevice::Unplug() {
  int number = 0;
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Taking the number and leaving 0 in one step lets a second Unplug, such as the destructor's,
    // skip the host.
    std::swap(number, m_impl->number);
  }
  if (number)
    SharedHost().Unplug(number);
  // The host drops the model without calling OnConnection(false), so the flag is cleared here.
  m_impl->connected = false;
}

bool CStandInDevice::IsPlugged() const { return m_impl->Number() != 0; }

std::string CStandInDevice::GetPath() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->path;
}

bool CStandInDevice::IsHostConnected() const { return m_impl->connected; }

bool CStandInDevice::QueueBulkIn(std::vector<std::uint8_t> transfer) {
  if (const int number = m_impl->Number())
    SharedHost().QueueBulkIn(number, std::move(transfer));
  return true;
}

void CStandInDevice::QueueInterruptReport(const std::array<std::uint8_t, 16>& report) {
  if (const int number = m_impl->Number())
    SharedHost().QueueInterruptReport(number, report);
}

std::vector<Sim::SimRequestRecord> CStandInDevice::GetRequestLog() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->log;
}

void CStandInDevice::ClearRequestLog() {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->log.clear();
}

} // namespace StandIn
