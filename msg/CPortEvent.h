#pragma once

#include <wx/event.h>
#include <wx/string.h>

// What the USB packet port tells its listener (the main window): an error text, the connected
// instrument's name, or that it has gone. Posted on the GUI thread.
class CPortEvent : public wxEvent {
public:
  explicit CPortEvent(wxEventType type = wxEVT_NULL, int id = wxID_ANY, const wxString& text = wxString());
  wxEvent* Clone() const override { return new CPortEvent(*this); }

  const wxString& GetText() const { return m_text; }
  void SetText(const wxString& text) { m_text = text; }

private:
  wxString m_text;
};

// Error text; the product name; empty.
wxDECLARE_EVENT(EVT_PORT_ERROR, CPortEvent);
wxDECLARE_EVENT(EVT_PORT_CONNECTED, CPortEvent);
wxDECLARE_EVENT(EVT_PORT_DISCONNECTED, CPortEvent);

using CPortEventFunction = void (wxEvtHandler::*)(CPortEvent&);

// An event-table entry for one of the three types, any id.
#define EVT_PORT_EVENT(type, func) wx__DECLARE_EVT1(type, wxID_ANY, wxEVENT_HANDLER_CAST(CPortEventFunction, func))
