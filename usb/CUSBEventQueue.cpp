#include "usb/CUSBEventQueue.h"

#include "usb/CUSBEvtHandler.h"

#ifdef __WXMSW__
#include "platform/MessageWindow.h"
#endif

#include <wx/app.h>
#include <wx/thread.h>
#if wxUSE_EVENTLOOP_SOURCE
#include <wx/evtloopsrc.h>
#endif

#include <algorithm>
#include <exception>
#include <iterator>

namespace Ostra::USB {

namespace {

thread_local int t_holds = 0;

// The handler an item is delivered to: its head if that is still in the owner's chain.
wxEvtHandler* StillChained(const CUSBEvtHandler& owner, wxEvtHandler* head) {
  for (wxEvtHandler* h = owner.GetChainHead(); h != nullptr; h = h->GetNextHandler())
    if (h == head)
      return head;
  return owner.GetChainHead();
}

void QueueRun() {
  if (wxAppConsole::GetInstance() != nullptr)
    wxAppConsole::GetInstance()->CallAfter([] { CUSBEventQueue::Get().Run(); });
}

} // namespace

#ifdef __WXMSW__

// On Windows the events run from a hidden window's message, which every message loop of the GUI
// thread dispatches: the toolkit's, and also the system's own while a message box or another of
// its dialogs is open, where the toolkit's queued calls wait until the dialog ends. So an update
// goes on, and the instrument's return is taken in, while the user is still asked something.
class CUSBEventQueue::CLoopWake {
public:
  static std::unique_ptr<CLoopWake> Create() {
    auto wake = std::unique_ptr<CLoopWake>(new CLoopWake);
    wake->m_window = std::make_unique<Platform::MessageWindow>(
        [](const Platform::WindowMessage&) {
          try {
            CUSBEventQueue::Get().Run();
          } catch (...) {
            // Not across the system's window procedure: the toolkit's loop rethrows it to the
            // application's handler.
            std::exception_ptr error = std::current_exception();
            if (wxAppConsole::GetInstance() != nullptr)
              wxAppConsole::GetInstance()->CallAfter([error] { std::rethrow_exception(error); });
          }
        },
        false);
    return wake;
  }

  // Any thread, the GUI thread included.
  void Signal() { m_window->Post(Platform::MessageUser, 0, 0); }
  static constexpr bool SignalFromGuiThread = true;

private:
  CLoopWake() = default;
  std::unique_ptr<Platform::MessageWindow> m_window;
};

#else

// The platform event the toolkit's loop watches, and the loop's hold on it.
class CUSBEventQueue::CLoopWake
#if wxUSE_EVENTLOOP_SOURCE
    : public wxEventLoopSourceHandler
#endif
{
public:
  // Null when the toolkit cannot watch the event.
  static std::unique_ptr<CLoopWake> Create() {
#if wxUSE_EVENTLOOP_SOURCE
    auto wake = std::unique_ptr<CLoopWake>(new CLoopWake(Platform::CreateEvent(true, false)));
    const int descriptor = Platform::EventDescriptor(wake->m_event);
    if (descriptor < 0)
      return nullptr;
    wake->m_source.reset(wxEventLoopBase::AddSourceForFD(descriptor, wake.get(), wxEVENT_SOURCE_INPUT));
    if (!wake->m_source)
      return nullptr;
    return wake;
#else
    return nullptr;
#endif
  }

  ~CLoopWake()
#if wxUSE_EVENTLOOP_SOURCE
      override
#endif
  {
#if wxUSE_EVENTLOOP_SOURCE
    m_source.reset(); // the loop stops watching before the event goes
#endif
    if (m_event != Platform::InvalidEvent)
      Platform::CloseEvent(m_event);
  }

  // Any thread.
  void Signal() { Platform::SetEvent(m_event); }
  // The GUI thread asks the toolkit directly: a signal would only lead there.
  static constexpr bool SignalFromGuiThread = false;

#if wxUSE_EVENTLOOP_SOURCE
  // GUI thread, from the loop. Running the queue from here would let a handler's exception
  // cross the toolkit's C callbacks; as a queued call it reaches the application's handler.
  // Asked from the GUI thread itself, that call wakes nobody.
  void OnReadWaiting() override {
    Platform::ResetEvent(m_event);
    QueueRun();
  }
  void OnWriteWaiting() override {}
  void OnExceptionWaiting() override {}
#endif

private:
  explicit CLoopWake(Platform::EventHandle event) : m_event(event) {}

  Platform::EventHandle m_event;
#if wxUSE_EVENTLOOP_SOURCE
  std::unique_ptr<wxEventLoopSource> m_source;
#endif
};

#endif

CUSBEventQueue::CUSBEventQueue() = default;
CUSBEventQueue::~CUSBEventQueue() = default;

CUSBEventQueue& CUSBEventQueue::Get() {
  static CUSBEventQueue queue;
  return queue;
}

bool CUSBEventQueue::WakeLocked() {
  if (m_wakeQueued)
    return false;
  m_wakeQueued = true;
  if (m_loopWake && (CLoopWake::SignalFromGuiThread || !wxThread::IsMain())) {
    m_loopWake->Signal();
    return false;
  }
  return true;
}

void CUSBEventQueue::Post(CUSBEvtHandler& owner, std::unique_ptr<wxEvent> event, bool toOwner) {
  if (wxAppConsole::GetInstance() == nullptr)
    return;
  bool runViaToolkit = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items.push_back(Item{&owner, toOwner ? nullptr : owner.GetChainHead(), std::move(event)});
    if (t_holds == 0)
      runViaToolkit = WakeLocked();
  }
  // Outside the lock: the toolkit's wake-up takes its own locks, and the GUI thread must not
  // wait for them to take the next event.
  if (runViaToolkit)
    QueueRun();
}

void CUSBEventQueue::Hold() { ++t_holds; }

void CUSBEventQueue::Release() {
  if (--t_holds > 0)
    return;
  WakeIfQueued();
}

void CUSBEventQueue::WakeIfQueued() {
  bool runViaToolkit = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_items.empty())
      runViaToolkit = WakeLocked();
  }
  if (runViaToolkit)
    QueueRun();
}

void CUSBEventQueue::Drop(const CUSBEvtHandler& owner) {
  std::deque<Item> dropped; // destroyed after the lock is released
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto kept = std::stable_partition(m_items.begin(), m_items.end(),
                                          [&owner](const Item& item) { return item.owner != &owner; });
  std::move(kept, m_items.end(), std::back_inserter(dropped));
  m_items.erase(kept, m_items.end());
}

void CUSBEventQueue::Run() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wakeQueued = false;
  }
  for (;;) {
    Item item;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_items.empty())
        return;
      item = std::move(m_items.front());
      m_items.pop_front();
    }
    wxEvtHandler* target = item.target != nullptr ? StillChained(*item.owner, item.target) : item.owner;
    try {
      target->ProcessEvent(*item.event);
    } catch (...) {
      WakeIfQueued();
      throw;
    }
  }
}

void CUSBEventQueue::AttachLoop() {
  if (m_loopUsers++ > 0)
    return;
  std::unique_ptr<CLoopWake> wake = CLoopWake::Create();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_loopWake = std::move(wake);
}

void CUSBEventQueue::DetachLoop() {
  if (--m_loopUsers > 0)
    return;
  std::unique_ptr<CLoopWake> wake;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    wake = std::move(m_loopWake);
    // A wake signalled and not yet seen by the loop goes with the event: the toolkit takes over.
    m_wakeQueued = false;
  }
  wake.reset();
  WakeIfQueued();
}

} // namespace Ostra::USB
