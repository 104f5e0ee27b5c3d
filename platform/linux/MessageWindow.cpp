#include "platform/MessageWindow.h"
#include "platform/SystemError.h"
#include "platform/libusb/LibUsbSource.h"
#include "platform/linux/DeviceChangeWatcher.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace Platform {

// Without window messages the hidden window is a queue: posters append under a short lock, and
// the GUI thread takes the messages one by one and runs them with no lock held.
struct MessageWindow::Impl {
  Procedure procedure;
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<WindowMessage> queue;
  // A device-change notice waits in the queue: the pass it starts sees every later change too,
  // so a second one adds nothing, and a bus that never stops changing cannot flood the queue.
  bool deviceChangeQueued = false;
  WakeHandler wake;
  std::unique_ptr<Linux::DeviceChangeWatcher> watcher;
  std::unique_ptr<LibUsb::HotplugListener> usbListener; // real USB's arrivals and removals
};

MessageWindow::MessageWindow(Procedure procedure, bool deviceNotices) : m_impl(std::make_unique<Impl>()) {
  m_impl->procedure = std::move(procedure);
  if (deviceNotices) {
    m_impl->watcher =
        std::make_unique<Linux::DeviceChangeWatcher>([this] { Post(MessageDeviceChange, DeviceNodesChanged, 0); });
    m_impl->usbListener =
        std::make_unique<LibUsb::HotplugListener>([this] { Post(MessageDeviceChange, DeviceNodesChanged, 0); });
  }
}

// Each change on the bus is seen by watching every class folder; one class or four cost the same.
MessageWindow::MessageWindow(Procedure procedure, const std::vector<Guid>& noticeClasses)
    : MessageWindow(std::move(procedure), !noticeClasses.empty()) {}

MessageWindow::~MessageWindow() {
  // No notice is posted after these.
  m_impl->usbListener.reset();
  m_impl->watcher.reset();
}

bool MessageWindow::Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  WakeHandler wake;
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (message == MessageDeviceChange) {
      if (m_impl->deviceChangeQueued)
        return true;
      m_impl->deviceChangeQueued = true;
    }
    const bool wasEmpty = m_impl->queue.empty();
    m_impl->queue.push_back(WindowMessage{message, wParam, lParam});
    if (wasEmpty)
      wake = m_impl->wake;
  }
  m_impl->posted.notify_all();
  if (wake)
    wake();
  return true;
}

void MessageWindow::SetWakeHandler(WakeHandler wake) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->wake = std::move(wake);
}

std::size_t MessageWindow::DispatchPending() {
  std::size_t count = 0;
  for (;;) {
    WindowMessage message;
    {
      std::lock_guard<std::mutex> lock(m_impl->mutex);
      if (m_impl->queue.empty())
        return count;
      message = m_impl->queue.front();
      m_impl->queue.pop_front();
      if (message.message == MessageDeviceChange)
        m_impl->deviceChangeQueued = false;
    }
    if (m_impl->procedure)
      m_impl->procedure(message);
    ++count;
  }
}

bool MessageWindow::WaitForMessage(std::uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_impl->mutex);
  return m_impl->posted.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_impl->queue.empty(); });
}

} // namespace Platform
