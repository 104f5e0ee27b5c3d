// The manager's life: construction, the hidden window, the two worker threads and shutdown.

#include "usb/CUSBMan.h"
#include "platform/SystemError.h"
#include "platform/Thread.h"
#include "usb/USBInterfaceClass.h"

#include <limits>
#include <stdexcept>
#include <vector>

namespace Ostra::USB {

namespace {
// The completion that tells IOCompletionThread to return: a key no port is bound with (its low
// byte names no slot) and no operation.
constexpr std::uintptr_t StopCompletionKey = std::numeric_limits<std::uintptr_t>::max();
} // namespace

CUSBMan::CUSBMan(CUSBManListener* listener, int slotCount) : m_listener(listener), m_slotCount(slotCount) {
  if (slotCount < 1 || slotCount > MaxSlots)
    throw std::invalid_argument("CUSBMan: slot count out of range");
  Init();
}

CUSBMan::~CUSBMan() { Shutdown(); }

void CUSBMan::Init() {
  for (int s = 0; s < m_slotCount; ++s) {
    m_slots.push_back(std::make_unique<USBPortSlot>());
    m_slots.back()->completionKey = static_cast<std::int8_t>(s);
  }

  // Notices of the driver's classes only: a device changing anywhere else costs no pass.
  std::vector<Platform::Guid> classes;
  for (const USBInterfaceClass& row : USBInterfaceClasses)
    classes.push_back(row.guid);
  m_window = std::make_unique<Platform::MessageWindow>(
      [this](const Platform::WindowMessage& message) { WindowProcedure(message); }, classes);

  m_stopEvent = Platform::CreateEvent(true, false);
  for (int s = 0; s < m_slotCount; ++s)
    m_slotEvents.push_back(Platform::CreateEvent(false, false));

  m_eventListenerThread = std::thread([this] { EventListenerThread(); });

  m_completionQueue = Platform::CreateCompletionQueue();
  if (m_completionQueue == Platform::InvalidCompletionQueue) {
    // The library does not end the process: the owner hears of it and decides.
    const USBResult result{USBResultCode::CompletionPortFailed, Platform::GetLastError()};
    Shutdown();
    throw XUSBException(result);
  }
  m_completionThread = std::thread([this] { IOCompletionThread(); });
}

void CUSBMan::Shutdown() {
  // Owners close their ports first; one left open is closed here, so that no connection keeps
  // an event or a completion queue that is about to go.
  for (int s = 0; s < static_cast<int>(m_slots.size()); ++s) {
    try {
      ClosePort(s);
    } catch (const XUSBException&) {
    }
  }

  if (m_eventListenerThread.joinable()) {
    Platform::SetEvent(m_stopEvent);
    m_eventListenerThread.join();
  }
  if (m_completionThread.joinable()) {
    Platform::CompletionPacket stop;
    stop.key = StopCompletionKey;
    Platform::PostCompletion(m_completionQueue, stop);
    m_completionThread.join();
  }
  if (m_completionQueue != Platform::InvalidCompletionQueue) {
    Platform::CloseCompletionQueue(m_completionQueue);
    m_completionQueue = Platform::InvalidCompletionQueue;
  }
  if (m_stopEvent != Platform::InvalidEvent) {
    Platform::CloseEvent(m_stopEvent);
    m_stopEvent = Platform::InvalidEvent;
  }
  for (auto& event : m_slotEvents) {
    if (event != Platform::InvalidEvent)
      Platform::CloseEvent(event);
  }
  m_slotEvents.clear();
  m_window.reset(); // after the threads: IOCompletionThread posts to it
  m_slots.clear();
}

void CUSBMan::SetWakeHandler(std::function<void()> wake) {
  m_window->SetWakeHandler(wake);
  // A message that came before the handler woke nobody, and later ones land in a queue that is
  // not empty: wake for it now.
  if (wake && m_window->WaitForMessage(0))
    wake();
}

std::size_t CUSBMan::DispatchMessages() { return m_window->DispatchPending(); }

bool CUSBMan::WaitForMessage(std::uint32_t timeoutMs) { return m_window->WaitForMessage(timeoutMs); }

void CUSBMan::WindowProcedure(const Platform::WindowMessage& message) {
  switch (message.message) {
  case Platform::MessageDeviceChange:
    BuildDeviceList();
    return;
  case WM_USB_READ_NEXT: {
    const int s = static_cast<std::int8_t>(message.wParam);
    if (s < 0 || s >= m_slotCount)
      return;
    USBPortSlot& slot = Slot(s);
    // A restart asked for by an earlier opening of the slot is not this opening's business.
    if (static_cast<std::uint64_t>(message.lParam) != slot.generation.load())
      return;
    try {
      RestartRead(s);
    } catch (const XUSBException& error) {
      // Nothing on the GUI thread would catch it: the owner hears of it as a failed read.
      if (CUSBPortListener* listener = slot.listener.load())
        listener->OnReadDone(error.GetResult(), nullptr, 0);
    }
    return;
  }
  default:
    return;
  }
}

void CUSBMan::EventListenerThread() {
  Platform::RaiseCurrentThreadPriority();
  std::vector<Platform::EventHandle> waitList;
  waitList.push_back(m_stopEvent);
  waitList.insert(waitList.end(), m_slotEvents.begin(), m_slotEvents.end());
  const auto count = static_cast<std::uint32_t>(waitList.size());
  for (;;) {
    const std::uint32_t r = Platform::WaitForAnyEvent(waitList.data(), count, Platform::WaitForever);
    if (r == 0)
      return;
    if (r < count) {
      DrainInterruptReports(static_cast<int>(r) - 1);
      continue;
    }
    if (m_listener)
      m_listener->OnManagerError(USBResult{USBResultCode::WaitFailed, Platform::GetLastError()});
    return;
  }
}

void CUSBMan::IOCompletionThread() {
  Platform::RaiseCurrentThreadPriority();
  for (;;) {
    Platform::CompletionPacket packet;
    bool ok = Platform::WaitForCompletion(m_completionQueue, packet, Platform::WaitForever);
    if (!ok && packet.overlapped == nullptr)
      continue; // nothing was dequeued
    if (ok && packet.overlapped == nullptr && packet.key == StopCompletionKey)
      return;
    if (m_listener)
      m_listener->OnCompletionsBegin();
    bool stop = false;
    do {
      // A transfer that ended in failure is dispatched too; its handler asks for the outcome.
      DispatchCompletion(packet.key, packet.overlapped);
      ok = Platform::WaitForCompletion(m_completionQueue, packet, 0);
      stop = ok && packet.overlapped == nullptr && packet.key == StopCompletionKey;
    } while (!stop && (ok || packet.overlapped != nullptr));
    if (m_listener)
      m_listener->OnCompletionsEnd();
    if (stop)
      return;
  }
}

} // namespace Ostra::USB
