#pragma once
// The common base of the USB library's toolkit side: an event handler with a chain head, the
// handler that sees this object's events first, and an id stamped on every event it posts.
//
// The chain is the toolkit's own next-handler chain: an event a handler does not handle (or
// skips) goes on to that handler's next handler. The toolkit forbids a window to be linked in
// front of anything, so a window may only end a chain; its previous-handler link is left alone.

#include <wx/event.h>

#include <atomic>
#include <memory>

namespace Ostra::USB {

class CUSBEvtHandler : public wxEvtHandler {
public:
  // GUI thread. sink becomes the chain head; null makes the object its own head.
  CUSBEvtHandler(wxEvtHandler* sink, int id);
  ~CUSBEvtHandler() override;
  CUSBEvtHandler(const CUSBEvtHandler&) = delete;
  CUSBEvtHandler& operator=(const CUSBEvtHandler&) = delete;

  // GUI thread. h goes in front of the chain: it sees the events first and passes on what it
  // does not handle to the former head.
  void PushHandler(wxEvtHandler* h);
  // GUI thread. Unlinks h wherever it stands in the chain; false (and no change) when h is not
  // in it.
  bool RemoveHandler(wxEvtHandler* h);

  // Any thread. Stamps the id on the event and queues it, owned, for the chain head (the one at
  // the time it runs); it runs later on the GUI thread, after every USB event posted before it.
  // Events still queued when this object goes are dropped.
  void PostUSBEvent(std::unique_ptr<wxEvent> event);

  // The chain head, or this object when none is set.
  wxEvtHandler* GetChainHead() const;
  int GetEventId() const { return m_id; }

protected:
  // Any thread. Queues event for this object itself, in the same order as PostUSBEvent.
  void PostToSelf(std::unique_ptr<wxEvent> event);

private:
  // Read by worker threads when they post, changed on the GUI thread by Push/RemoveHandler.
  std::atomic<wxEvtHandler*> m_chainHead;
  const int m_id;
};

} // namespace Ostra::USB
