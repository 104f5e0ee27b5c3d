/*
 * Defines the three port event types and the event that carries their text.
 */
#include "msg/CPortEvent.h"

wxDEFINE_EVENT(EVT_PORT_ERROR, CPortEvent);
wxDEFINE_EVENT(EVT_PORT_CONNECTED, CPortEvent);
wxDEFINE_EVENT(EVT_PORT_DISCONNECTED, CPortEvent);

CPortEvent::CPortEvent(wxEventType type, int id, const wxString& text) : wxEvent(id, type), m_text(text) {}
