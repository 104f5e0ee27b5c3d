#pragma once

#include "display/CDisplayListener.h"
#include "display/CDisplayMessageHandler.h"
#include "msg/CProtocolTimer.h"

#include <cstdint>
#include <string>

// Shows texts and progress on the instrument's own display during a transfer, one request at a
// time, each confirmed by the instrument before the next; answers go to the listener. Created by
// the image-transfer engine, which registers it with the port and unregisters it before deleting
// it. Encodes into the control engine's packet buffer, which it does not own.
class CDisplayProtocol : public CDisplayMessageHandler, public CProtocolTimer {
public:
  enum State { New = 0, Ready = 1, AwaitInfo = 2, AwaitTextResult = 3, AwaitProgressResult = 4, Failed = 5 };

  static constexpr uint32_t kMaxTextLength = 255;

  CDisplayProtocol(CProtocolPort* port, CDisplayListener& listener, uint8_t* buffer, uint32_t bufferSize,
                   CTimerService& timers);

  // Asks for the display's capabilities; the answer is OnDisplayReady.
  void Open();
  // The first 255 characters of the text; the answer is OnTextShown.
  void ShowText(const std::string& text);
  // Sends the percentage's low byte; the answer is OnProgressShown.
  void ShowProgress(int percent);

  State GetState() const { return m_state; }

  void OnError(const ProtocolError& error) override;
  // The instrument has gone: no answer will come, and nobody is told (the owner hears of it itself).
  void OnDisconnected() override;

  // The program's own requests, which the instrument never sends, are left to the base to ignore.
  void OnDisplayProgressResult(const DisplayProgressResult& message) override;
  void OnDisplayTextResult(const DisplayTextResult& message) override;
  void OnDisplayInfo(const DisplayInfo& message) override;

protected:
  void OnTimeout() override;

private:
  static constexpr int kNoTargetChosen = -1;

  // Target 0 if it can show, else target 1 if it can, else kNoTargetChosen.
  int ChooseTarget() const;
  void Request(const CMessage& message, State awaiting);
  // Gives the listener the answer to the request awaited in the given state. An open that did not
  // succeed is answered with kOpenFailed whatever the result.
  void Answer(State answered, ShowResult result);
  // Sets Failed before the listener hears of it, so that the listener finds the protocol settled
  // and may even send again from inside its call.
  void Fail(ShowResult result);
  void OnResult(State awaited, int32_t result);

  int32_t m_capability0 = 0;
  int32_t m_capability1 = 0;
  char m_text[kMaxTextLength + 1] = {};
  uint8_t* m_buffer;
  uint32_t m_bufferSize;
  CDisplayListener& m_listener;
  State m_state = New;
};
