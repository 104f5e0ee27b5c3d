#include "usb/CUSBEvtHandler.h"

#include "usb/CUSBEventQueue.h"

#include <wx/window.h>

namespace Ostra::USB {

namespace {

// Windows refuse to be linked behind another handler; every other handler takes the link.
void LinkPrevious(wxEvtHandler* h, wxEvtHandler* previous) {
  if (h != nullptr && dynamic_cast<wxWindowBase*>(h) == nullptr)
    h->SetPreviousHandler(previous);
}

} // namespace

CUSBEvtHandler::CUSBEvtHandler(wxEvtHandler* sink, int id) : m_chainHead(sink), m_id(id) {}

CUSBEvtHandler::~CUSBEvtHandler() {
  CUSBEventQueue::Get().Drop(*this);
  // The toolkit's own unlinking would tell a window behind this handler of the change, which
  // windows refuse; the owner removes this handler from any chain before it goes.
  SetNextHandler(nullptr);
  SetPreviousHandler(nullptr);
}

wxEvtHandler* CUSBEvtHandler::GetChainHead() const {
  wxEvtHandler* head = m_chainHead.load();
  return head != nullptr ? head : const_cast<CUSBEvtHandler*>(this);
}

void CUSBEvtHandler::PushHandler(wxEvtHandler* h) {
  wxEvtHandler* head = GetChainHead();
  h->SetNextHandler(head);
  LinkPrevious(head, h);
  m_chainHead.store(h);
}

bool CUSBEvtHandler::RemoveHandler(wxEvtHandler* h) {
  wxEvtHandler* previous = nullptr;
  for (wxEvtHandler* current = GetChainHead(); current != nullptr; current = current->GetNextHandler()) {
    if (current != h) {
      previous = current;
      continue;
    }
    wxEvtHandler* next = h->GetNextHandler();
    if (previous != nullptr)
      previous->SetNextHandler(next);
    else
      m_chainHead.store(next);
    LinkPrevious(next, previous);
    h->SetNextHandler(nullptr);
    LinkPrevious(h, nullptr);
    return true;
  }
  return false;
}

void CUSBEvtHandler::PostUSBEvent(std::unique_ptr<wxEvent> event) {
  event->SetId(m_id);
  CUSBEventQueue::Get().Post(*this, std::move(event));
}

void CUSBEvtHandler::PostToSelf(std::unique_ptr<wxEvent> event) {
  CUSBEventQueue::Get().Post(*this, std::move(event), true);
}

} // namespace Ostra::USB
