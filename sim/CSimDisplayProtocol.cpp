/*
 * Answers the tool's display requests and passes accepted text and progress to the core's display.
 * The result is settled in order: the refusal fault's value, then kNotShown for a target that
 * cannot show, otherwise 0. The display changes only on 0, and before the answer is sent.
 */
#include "sim/CSimDisplayProtocol.h"

#include "sim/CSimInstrumentCore.h"

namespace Sim {

CSimDisplayProtocol::CSimDisplayProtocol(CSimInstrumentCore& core)
    : CDisplayMessageHandler(&core.Port()), m_core(core) {}

// Only targets 0 and 1 can show, each by its own capability: with displayCapability0 = 1 and
// displayCapability1 = 0, target 1 is refused.
bool CSimDisplayProtocol::CanShow(std::int32_t target) const {
  const auto& config = m_core.Config();
  return (target == 0 && config.displayCapability0 != 0) || (target == 1 && config.displayCapability1 != 0);
}

void CSimDisplayProtocol::SendResult(std::uint32_t type, std::int32_t result) {
  // The wrong answer is the answer to the other kind of request.
  if (m_core.FaultIs(SimFaultAction::WrongType))
    type = type == DisplayType::TextResult ? DisplayType::ProgressResult : DisplayType::TextResult;
  DisplayResult reply(*this, type);
  reply.result = result;
  CBitStream& stream = m_core.StartMessage();
  reply.Encode(stream);
  Send(stream);
}

void CSimDisplayProtocol::OnDisplayGetInfo(const DisplayGetInfo&) {
  // SendResult swaps the type under this same fault, so a text result is what goes out.
  if (m_core.FaultIs(SimFaultAction::WrongType))
    return SendResult(DisplayType::ProgressResult, 0);
  DisplayInfo info(*this);
  // Refused: a display with nothing to show on.
  if (!m_core.FaultIs(SimFaultAction::Fail)) {
    info.capability0 = m_core.Config().displayCapability0;
    info.capability1 = m_core.Config().displayCapability1;
  }
  CBitStream& stream = m_core.StartMessage();
  info.Encode(stream);
  Send(stream);
}

void CSimDisplayProtocol::OnDisplayText(const DisplayText& message) {
  std::int32_t result = m_core.FaultIs(SimFaultAction::Fail) ? static_cast<std::int32_t>(m_core.Fault()->value) : 0;
  if (result == 0 && !CanShow(message.target))
    result = SimResult::kNotShown;
  // A null text is shown as an empty string whatever its length says, since std::string must not
  // be built from a null pointer.
  if (result == 0)
    m_core.Display().ShowText(message.target,
                              std::string(message.text ? message.text : "", message.text ? message.length : 0));
  SendResult(DisplayType::TextResult, result);
}

void CSimDisplayProtocol::OnDisplayProgress(const DisplayProgress& message) {
  std::int32_t result = m_core.FaultIs(SimFaultAction::Fail) ? static_cast<std::int32_t>(m_core.Fault()->value) : 0;
  if (result == 0 && !CanShow(message.target))
    result = SimResult::kNotShown;
  // The percentage goes on as sent; the display limits only the bar, so 130 draws a full bar
  // beside 130%.
  if (result == 0)
    m_core.Display().ShowProgress(message.target, message.percent);
  SendResult(DisplayType::ProgressResult, result);
}

} // namespace Sim
