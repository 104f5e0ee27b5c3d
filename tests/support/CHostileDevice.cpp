#include "tests/support/CHostileDevice.h"
#include "platform/linux/VirtualBus.h"
#include "sim/CRawBusEnd.h"

#include <filesystem>

namespace TestSupport {

namespace VB = Platform::VirtualBus;

namespace {
constexpr int PollMs = 20;
// Larger than any datagram of the link may be.
constexpr std::size_t OversizedLength = VB::MaxDatagram + 4096;
} // namespace

CHostileDevice::CHostileDevice(const Platform::Guid& interfaceClass, const std::string& name, Behaviour behaviour)
    : m_behaviour(behaviour) {
  const std::string folder = VB::ClassFolder(interfaceClass.ToString());
  if (!VB::EnsureFolder(VB::BusRoot()) || !VB::EnsureFolder(folder))
    return;
  m_path = folder + "/" + name;
  m_end = Sim::CRawBusEnd::Listen(m_path);
  if (m_end && behaviour != Behaviour::NeverOpens)
    m_thread = std::thread([this] { Serve(); });
}

CHostileDevice::~CHostileDevice() {
  m_stop = true;
  if (m_thread.joinable())
    m_thread.join();
  m_end.reset(); // removes the socket file
}

std::vector<std::vector<std::uint8_t>> CHostileDevice::Received() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_received;
}

void CHostileDevice::Serve() {
  while (!m_stop) {
    // A new connection replaces the one before: the host has given up on that one.
    if (m_end->Accept(0))
      m_end->Send(VB::MakeHeader(VB::OpOpened, 0));
    std::vector<std::uint8_t> request;
    if (!m_end->Receive(request, PollMs))
      continue;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_received.push_back(request);
    }
    if (m_behaviour == Behaviour::OpenedThenMute || request.size() < VB::HeaderSize || request[0] == VB::OpCancel)
      continue;
    std::vector<std::uint8_t> reply = VB::MakeHeader(VB::OpReply, VB::GetU32(&request[4]));
    reply.resize(OversizedLength, 0); // status 0, then far too many bytes
    m_end->Send(reply);
  }
}

bool MakeStaleDeviceFile(const std::string& path) {
  // A socket file keeps existing under a second name when the device that made it goes.
  // Bound under a hidden name first, so that no listing sees the file while a device serves it.
  const std::filesystem::path target(path);
  if (!VB::EnsureFolder(target.parent_path().string()))
    return false;
  const std::string bound = (target.parent_path() / ("." + target.filename().string() + ".binding")).string();
  std::error_code error;
  {
    auto end = Sim::CRawBusEnd::Listen(bound);
    if (!end)
      return false;
    std::filesystem::create_hard_link(bound, path, error);
  }
  return !error && std::filesystem::is_socket(path);
}

} // namespace TestSupport
