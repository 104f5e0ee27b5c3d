/*
 * Runs the display requests one at a time: each sets the awaited state, is encoded into the shared
 * buffer and starts the reply timer. A matching result, an error or the time-out ends the wait,
 * and the new state is set before the listener is called, because the listener may send its next
 * request from inside that call. Open has to succeed first: until then both capabilities are 0 and
 * texts and progress are answered NoTarget.
 */
#include "display/CDisplayProtocol.h"

#include "msg/SendRequest.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint8_t kProgressFlagTarget0 = 1;
constexpr uint8_t kProgressFlagTarget1 = 0;
} // namespace

CDisplayProtocol::CDisplayProtocol(CProtocolPort* port, CDisplayListener& listener, uint8_t* buffer,
                                   uint32_t bufferSize, CTimerService& timers)
    : CDisplayMessageHandler(port), CProtocolTimer(timers), m_buffer(buffer), m_bufferSize(bufferSize),
      m_listener(listener) {}

void CDisplayProtocol::Open() { Request(DisplayGetInfo(*this), AwaitInfo); }

void CDisplayProtocol::ShowText(const std::string& text) {
  const int target = ChooseTarget();
  if (target == kNoTargetChosen) {
    m_listener.OnTextShown(ShowResult::NoTarget);
    return;
  }
  const size_t length = std::min<size_t>(text.size(), kMaxTextLength);
  std::memcpy(m_text, text.data(), length);
  // A text of 300 bytes is cut to 255, which puts this zero in the last of the 256 bytes. It is
  // not counted in the message's length.
  m_text[length] = '\0';

  DisplayText message(*this);
  message.target = target;
  message.length = static_cast<uint8_t>(length);
  message.text = m_text;
  Request(message, AwaitTextResult);
}

void CDisplayProtocol::ShowProgress(int percent) {
  const int target = ChooseTarget();
  if (target == kNoTargetChosen) {
    m_listener.OnProgressShown(ShowResult::NoTarget);
    return;
  }
  DisplayProgress message(*this);
  message.target = target;
  message.flag = target == 0 ? kProgressFlagTarget0 : kProgressFlagTarget1;
  message.percent = static_cast<uint8_t>(percent);
  Request(message, AwaitProgressResult);
}

int CDisplayProtocol::ChooseTarget() const {
  // Capabilities 0 and 5 choose target 1; 3 and 5 choose target 0.
  if (static_cast<uint32_t>(m_capability0) != 0)
    return 0;
  if (static_cast<uint32_t>(m_capability1) != 0)
    return 1;
  return kNoTargetChosen;
}

void CDisplayProtocol::Request(const CMessage& message, State awaiting) {
  // Set before the send, so that an answer or error arriving during it would already find this
  // request awaited.
  m_state = awaiting;
  EncodeAndSend(message, m_buffer, m_bufferSize);
  StartTimeout(kReplyTimeoutMs);
}

void CDisplayProtocol::Answer(State answered, ShowResult result) {
  switch (answered) {
  case AwaitInfo:
    m_listener.OnDisplayReady(CDisplayListener::kOpenFailed, CDisplayListener::kOpenFailed);
    break;
  case AwaitTextResult:
    m_listener.OnTextShown(result);
    break;
  case AwaitProgressResult:
    m_listener.OnProgressShown(result);
    break;
  default: // nobody is waiting
    break;
  }
}

void CDisplayProtocol::Fail(ShowResult result) {
  // Kept because Answer needs the state that was waiting; from New or Failed it tells nobody.
  const State was = m_state;
  m_state = Failed;
  Answer(was, result);
}

void CDisplayProtocol::OnError(const ProtocolError&) {
  // In Ready no request is open, so an error changes nothing.
  if (m_state != Ready)
    Fail(ShowResult::NotShown);
}

void CDisplayProtocol::OnDisconnected() {
  StopTimeout();
  m_state = Failed;
}

void CDisplayProtocol::OnTimeout() { Fail(ShowResult::NoAnswer); }

void CDisplayProtocol::OnDisplayInfo(const DisplayInfo& message) {
  StopTimeout();
  if (m_state != AwaitInfo)
    return;
  m_capability0 = message.capability0;
  m_capability1 = message.capability1;
  m_state = Ready;
  m_listener.OnDisplayReady(m_capability0, m_capability1);
}

void CDisplayProtocol::OnResult(State awaited, int32_t result) {
  StopTimeout();
  if (m_state != awaited) {
    // A result nobody asked for: the exchange is out of step, and nobody is told.
    m_state = Failed;
    return;
  }
  if (result != 0)
    return Fail(ShowResult::NotShown);
  m_state = Ready;
  // Passes the awaited state, since m_state is already Ready and would match no case in Answer.
  Answer(awaited, ShowResult::Shown);
}

void CDisplayProtocol::OnDisplayTextResult(const DisplayTextResult& message) {
  OnResult(AwaitTextResult, message.result);
}

void CDisplayProtocol::OnDisplayProgressResult(const DisplayProgressResult& message) {
  OnResult(AwaitProgressResult, message.result);
}
