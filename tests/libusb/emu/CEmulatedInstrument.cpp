/*
 * Puts a simulated instrument core behind an emulated USB device and carries messages between
 * them. Bulk-out data passes through OnBulkOut, which may gather packets, to OnMessage, where the
 * core reacts; its answers are queued on the bulk-in side at once or by the timer. A reaction that
 * leaves the bus schedules the removal and then ComeBack. m_mutex guards the core, the counters
 * and the gathered bytes, and is not held while the device is plugged or unplugged.
 */
#include "tests/libusb/emu/CEmulatedInstrument.h"

namespace UsbEmu {

namespace {
EmulatedDeviceSpec WithIdentity(EmulatedDeviceSpec spec, const Sim::SimDeviceIdentity& identity) {
  spec.identity = identity;
  return spec;
}
} // namespace

// m_packetize, m_packetSize and m_core are declared before m_device, so spec is read before it is
// moved and the core can already give its identity. A packet size of 0 becomes 1, which leaves the
// empty transfer as the only short packet.
CEmulatedInstrument::CEmulatedInstrument(CUsbTestbed& testbed, const Sim::SimInstrumentConfig& config,
                                         EmulatedDeviceSpec spec, std::ostream* display, std::ostream* notices)
    : m_core(config, nullptr, display), m_packetize(spec.packetize),
      m_packetSize(spec.bulkMaxPacket ? spec.bulkMaxPacket : 1),
      m_device(testbed, WithIdentity(std::move(spec), m_core.GetIdentity())) {
  m_core.SetNotices(notices, "orla-tessa-usb-sim: ");
  m_device.SetBulkOutHandler([this](const std::uint8_t* data, std::size_t length) { return OnBulkOut(data, length); });
  m_device.SetReleaseHandler([this] { OnReleased(); });
}

// The handlers capture this, so they are taken off the device before the members go.
CEmulatedInstrument::~CEmulatedInstrument() {
  Unplug();
  m_device.SetBulkOutHandler(nullptr);
  m_device.SetReleaseHandler(nullptr);
}

void CEmulatedInstrument::Plug() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = false;
    m_device.SetIdentity(m_core.GetIdentity());
  }
  m_device.Plug();
}

void CEmulatedInstrument::Unplug() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = true;
    ++m_connection;
  }
  // Called without m_mutex, which the timer's tasks take themselves: a Stop that waited for a
  // running task would deadlock.
  m_timer.Stop();
  m_device.Unplug();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_core.FinishDisplay();
}

bool CEmulatedInstrument::OnBulkOut(const std::uint8_t* data, std::size_t length) {
  if (!m_packetize)
    return OnMessage(data, length);
  std::vector<std::uint8_t> message;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (length == 0 && m_gathered.empty()) {
      ++m_emptyTransfers;
      return true;
    }
    m_gathered.insert(m_gathered.end(), data, data + length);
    // The header's first field is the message's whole length, most significant byte first.
    const std::size_t announced = m_gathered.size() >= 4
                                      ? (std::size_t(m_gathered[0]) << 24 | std::size_t(m_gathered[1]) << 16 |
                                         std::size_t(m_gathered[2]) << 8 | m_gathered[3])
                                      : 0;
    // With 512-byte packets, a message announcing 1024 is whole at its second packet, while one of
    // 600 ends at its 88-byte packet. An announced length of 0, or fewer than four bytes so far,
    // leaves only a short packet to end it.
    const bool whole = length < m_packetSize || (announced != 0 && m_gathered.size() >= announced);
    if (!whole)
      return true;
    // Leaves m_gathered empty for the next message and lets OnMessage run after this lock is
    // released, since it locks the same mutex.
    message.swap(m_gathered);
  }
  return OnMessage(message.data(), message.size());
}

bool CEmulatedInstrument::OnMessage(const std::uint8_t* data, std::size_t length) {
  Sim::SimReaction reaction;
  std::uint32_t rebootDelay = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t connection = m_connection;
    reaction = m_core.React(data, length);
    for (auto& send : reaction.sends) {
      if (send.delayMs == 0) {
        m_device.QueueBulkIn(std::move(send.bytes));
        continue;
      }
      // An answer scheduled under connection 3 is dropped if a release or a leaving has made it 4
      // by the time it is due.
      m_timer.Schedule(send.delayMs, [this, connection, bytes = std::move(send.bytes)]() mutable {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (connection == m_connection)
          m_device.QueueBulkIn(std::move(bytes));
      });
    }
    if (reaction.leave) {
      // Still under the lock, so even the delayed answers of this same reaction find the number
      // changed and are dropped.
      ++m_connection;
      rebootDelay = m_core.Config().rebootDelayMs;
    }
  }
  if (reaction.leave) {
    // Off the bus at once for the host; the system's removal follows from the timer thread, which
    // may call the test bed (umockdev's own thread, this one, may not).
    m_device.Disconnect();
    m_device.ClearBulkIn();
    m_timer.Schedule(0, [this] {
      m_device.Unplug();
      // Counted once the device is off the test bed, so that a test may plug another on its socket.
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_leavings;
      m_changed.notify_all();
    });
    // The delay counts from this reaction, not from the end of the removal.
    m_timer.Schedule(rebootDelay,
                     [this, fromReboot = reaction.fromReboot, mode = reaction.mode] { ComeBack(fromReboot, mode); });
  }
  return true;
}

void CEmulatedInstrument::OnReleased() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_connection;
    m_core.OnHostGone();
    // A half-gathered message must not be joined to the next host's first packet, whose opening
    // bytes would then not be read as the length.
    m_gathered.clear();
  }
  m_device.ClearBulkIn();
}

void CEmulatedInstrument::ComeBack(bool fromReboot, std::int32_t mode) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_finished)
      return;
    m_core.Restart(fromReboot, mode);
    m_gathered.clear();
    // Read again after Restart, so the device is plugged in with the identity the core has in its
    // new mode.
    m_device.SetIdentity(m_core.GetIdentity());
    m_device.ClearBulkIn();
  }
  m_device.Plug();
  std::lock_guard<std::mutex> lock(m_mutex);
  // Counted after Plug returns, so WaitForRestarts does not wake early.
  ++m_returns;
  m_changed.notify_all();
}

Sim::SimInstrumentStatus CEmulatedInstrument::GetStatus() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_core.GetStatus();
}

std::vector<std::uint8_t> CEmulatedInstrument::GetReceivedImage() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_core.GetReceivedImage();
}

std::string CEmulatedInstrument::GetStatusText() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_core.GetStatusText();
}

std::string CEmulatedInstrument::GetSummary() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_core.GetSummary();
}

bool CEmulatedInstrument::WaitForRestarts(std::uint32_t restarts, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_returns >= restarts; });
}

std::uint32_t CEmulatedInstrument::GetEmptyTransfers() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_emptyTransfers;
}

// Counts only departures the core asked for; a caller's Unplug does not raise m_leavings.
bool CEmulatedInstrument::WaitForLeavings(std::uint32_t leavings, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_leavings >= leavings; });
}

} // namespace UsbEmu
