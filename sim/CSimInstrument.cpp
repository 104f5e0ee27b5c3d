#include "sim/CSimInstrument.h"

#include "platform/Guid.h"
#include "usb/USBDriverInterface.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace Sim {

namespace {

// Written beside the target and renamed over it, so that a reader never sees half a file.
// False with errno on failure.
bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size) {
  const std::string temporary = path + ".tmp";
  {
    errno = 0;
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out)
      return false;
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) {
      const int error = errno ? errno : EIO;
      std::remove(temporary.c_str());
      errno = error;
      return false;
    }
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace

CSimInstrument::CSimInstrument(const SimInstrumentConfig& config, SimInstrumentOutputs outputs)
    : m_outputs(std::move(outputs)),
      m_core(config, m_outputs.trace, m_outputs.display, m_outputs.displayRedrawsInPlace),
      m_device(Ostra::USB::GUID_USB_GENERIC, config.deviceName, m_core.GetIdentity()) {
  m_device.SetBulkHandler(this);
  m_core.SetNotices(m_outputs.notices, m_outputs.noticePrefix);
  if (m_outputs.trace) {
    m_device.SetTrace([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_core.TraceLine("<> " + line);
    });
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  Publish();
}

CSimInstrument::~CSimInstrument() {
  Unplug();
  m_device.SetBulkHandler(nullptr);
}

bool CSimInstrument::Plug() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = false;
    m_device.SetIdentity(m_core.GetIdentity());
  }
  return m_device.Plug();
}

void CSimInstrument::Unplug() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = true;
    ++m_connection;
  }
  m_timer.Stop();
  m_device.ReleaseName();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_core.FinishDisplay();
  // The timer's write went with the timer: the last state is written here.
  if (m_publishPending)
    Publish();
}

SimInstrumentStatus CSimInstrument::GetStatus() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_core.GetStatus();
}

std::vector<std::uint8_t> CSimInstrument::GetReceivedImage() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_core.GetReceivedImage();
}

std::string CSimInstrument::GetSummary() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_core.GetSummary();
}

std::string CSimInstrument::GetFailure() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_failure;
}

std::size_t CSimInstrument::GetDelayedReplyCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_delayed;
}

bool CSimInstrument::WaitForRestarts(std::uint32_t restarts, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return (m_returns >= restarts && m_device.IsPlugged()) || !m_failure.empty();
  }) && m_failure.empty();
}

std::int32_t CSimInstrument::OnBulkOut(CSimUSBDevice& device, const std::uint8_t* data, std::size_t length) {
  SimReaction reaction;
  std::uint32_t rebootDelay = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t connection = m_connection;
    reaction = m_core.React(data, length);
    for (auto& send : reaction.sends) {
      if (send.delayMs == 0) {
        Queue(device, std::move(send.bytes));
        continue;
      }
      ++m_delayed;
      m_timer.Schedule(send.delayMs, [this, connection, bytes = std::move(send.bytes)]() mutable {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_delayed;
        // An answer for a host that has gone, or from before a restart, is forgotten.
        if (connection == m_connection)
          Queue(m_device, std::move(bytes));
      });
    }
    if (reaction.leave) {
      ++m_connection;
      rebootDelay = m_core.Config().rebootDelayMs;
    }
    // Whoever waits for the instrument to leave, or for its image, finds them written once
    // the transfer is answered; the counts of a run of packets follow a moment later.
    if (reaction.leave || m_core.GetStatus().imagesReceived != m_imagesSaved)
      Publish();
    else
      PublishSoon();
    m_changed.notify_all();
  }
  if (reaction.leave) {
    // From the device's own thread: the host's connection ends once this transfer is answered.
    device.Unplug();
    device.ClearBulkIn();
    m_timer.Schedule(rebootDelay,
                     [this, fromReboot = reaction.fromReboot, mode = reaction.mode] { ComeBack(fromReboot, mode); });
  }
  return 0;
}

void CSimInstrument::OnHostConnected(CSimUSBDevice&) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_core.Note("host connected");
}

void CSimInstrument::OnHostDisconnected(CSimUSBDevice& device) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_connection;
    m_core.OnHostGone();
    m_core.Note("host disconnected");
  }
  device.ClearBulkIn();
}

void CSimInstrument::ComeBack(bool fromReboot, std::int32_t mode) {
  // Its new state is published before the device is back on the bus, and waiters are woken
  // only after both: whoever finds it back reads that state from the status file and the saved
  // image. The plugging itself is outside the lock: it waits for the device's old thread, which
  // may still be telling this instrument that its host has gone.
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_finished)
      return;
    m_core.Restart(fromReboot, mode);
    m_device.SetIdentity(m_core.GetIdentity());
    m_device.ClearBulkIn();
    Publish();
  }
  const bool plugged = m_device.Plug();
  const int error = errno;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (plugged) {
      ++m_returns;
    } else {
      m_failure = m_device.GetPath() + ": " + std::strerror(error);
      m_core.Note("could not plug in again: " + m_failure);
    }
    m_changed.notify_all();
  }
  if (!plugged && m_outputs.offTheBus)
    m_outputs.offTheBus();
}

void CSimInstrument::Queue(CSimUSBDevice& device, std::vector<std::uint8_t> bytes) {
  if (!device.QueueBulkIn(std::move(bytes)))
    m_core.Note("reply dropped: " + std::to_string(CSimUSBDevice::kMaxQueuedTransfers) +
                " replies wait unread already");
}

void CSimInstrument::PublishSoon() {
  if (m_outputs.statusFile.empty() || m_publishPending)
    return;
  m_publishPending = true;
  m_timer.Schedule(kStatusDelayMs, [this] {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_publishPending)
      Publish();
  });
}

void CSimInstrument::Publish() {
  m_publishPending = false;
  // The image before the status that counts it: a reader that sees images_received go up finds
  // that image saved.
  const SimInstrumentStatus status = m_core.GetStatus();
  if (!m_outputs.saveImage.empty() && status.imagesReceived != m_imagesSaved) {
    const std::vector<std::uint8_t> image = m_core.GetReceivedImage();
    WriteOutput(m_outputs.saveImage, image.data(), image.size());
  }
  m_imagesSaved = status.imagesReceived;
  if (!m_outputs.statusFile.empty()) {
    const std::string text = m_core.GetStatusText();
    WriteOutput(m_outputs.statusFile, text.data(), text.size());
  }
}

void CSimInstrument::WriteOutput(const std::string& path, const void* data, std::size_t size) {
  const bool written = WriteFileAtomically(path, data, size);
  const std::string reason = written ? std::string() : std::strerror(errno);
  bool& failed = m_writeFailed[path];
  if (!written && !failed) {
    m_core.Note("cannot write " + path + ": " + reason);
    if (m_outputs.errors) {
      m_core.FinishDisplay();
      *m_outputs.errors << m_outputs.noticePrefix << "cannot write " << path << ": " << reason << std::endl;
    }
  }
  failed = !written;
}

} // namespace Sim
