#pragma once
// The one queue through which the USB library's handlers hand their events to the GUI thread.
//
// Worker threads post a write's completion, the read's, then the read restart, a few
// microseconds apart. Queued on the toolkit one by one, each would wake the GUI thread. Here
// posters append under a short lock and only the first of a run wakes the GUI thread, which
// then takes every event queued so far in one turn, in the order posted.
//
// The toolkit's own wake-up from another thread is costly on GTK: it signals the main loop
// while holding that loop's lock, so the woken GUI thread at once sleeps again on the lock.
// Where the toolkit's loop can watch a descriptor, a worker thread wakes it through a platform
// event instead (AttachLoop). On Windows the queue runs from a hidden window's message, so that
// it runs also inside the system's own modal loops (a message box), not only the toolkit's.

#include "platform/Event.h"

#include <wx/event.h>
#include <wx/evtloop.h>

#include <deque>
#include <memory>
#include <mutex>

class wxEventLoopSource;

namespace Ostra::USB {

class CUSBEvtHandler;

class CUSBEventQueue {
public:
  // The process's queue.
  static CUSBEventQueue& Get();

  // Any thread. Queues event for owner's chain head as it is now, or for owner itself when
  // toOwner is set. A head that has left the chain by the time the event runs may be gone: the
  // event then goes to the head of that time. Dropped when there is no application object to
  // run it, as the toolkit drops what is queued without one.
  void Post(CUSBEvtHandler& owner, std::unique_ptr<wxEvent> event, bool toOwner = false);
  // Any thread. While the calling thread holds, its posts wake nobody; its last Release wakes
  // the GUI thread once for all of them. Pairs may nest.
  void Hold();
  void Release();
  // GUI thread. Drops every event still queued for owner; its destructor calls this.
  void Drop(const CUSBEvtHandler& owner);
  // GUI thread. Runs every queued event, the ones queued meanwhile too, each with no lock held.
  // When a handler throws, what is left stays queued and wakes the GUI thread again.
  void Run();

  // GUI thread, with an application object. From now on worker threads wake the toolkit's loop
  // through a watched platform event, where the toolkit can watch one, and on Windows every
  // thread wakes the GUI thread's message loops through a hidden window; otherwise nothing
  // changes. Each AttachLoop pairs with a DetachLoop, which must come before the application
  // object goes.
  void AttachLoop();
  void DetachLoop();

private:
  struct Item {
    CUSBEvtHandler* owner = nullptr;
    wxEvtHandler* target = nullptr; // null: owner itself
    std::unique_ptr<wxEvent> event;
  };
  class CLoopWake;

  CUSBEventQueue();
  ~CUSBEventQueue();
  // With m_mutex held: marks a wake as queued and signals the watched event when it can; true
  // when the caller must, after releasing the lock, ask the toolkit to run the queue instead.
  bool WakeLocked();
  // Any thread, without m_mutex: wakes the GUI thread if anything is queued and no wake is.
  void WakeIfQueued();

  std::mutex m_mutex;
  std::deque<Item> m_items;
  // Set from the wake until the GUI thread's run starts: posts in between need no wake of
  // their own.
  bool m_wakeQueued = false;
  int m_loopUsers = 0;
  std::unique_ptr<CLoopWake> m_loopWake; // set while the loop watches an event
};

} // namespace Ostra::USB
