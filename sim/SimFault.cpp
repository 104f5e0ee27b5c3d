/*
 * Turns the text form of a fault into a SimFault and back, and looks up the messages a fault can
 * aim at. Two constant tables carry the rules: kMessages ties each message to its protocol, type,
 * name and what its answer can do, and kActions ties the actions to their words. ParseSimFault and
 * DescribeSimFault read the same tables, so both directions agree on the spelling.
 */
#include "sim/SimFault.h"

#include "display/CDisplayMessageHandler.h"
#include "it/CITMessages.h"
#include "it/CITMessageHandler.h"
#include "update/CCtrlMessageHandler.h"

#include <cerrno>
#include <cstdlib>
#include <strings.h>

namespace Sim {

namespace {

constexpr std::uint32_t kCtrl = CCtrlMessageHandler::kIndex;
constexpr std::uint32_t kIT = CITMessageHandler::kIndex;
constexpr std::uint32_t kDisplay = CDisplayMessageHandler::kIndex;

// Rows must stand in the order of the SimMessage enumerators, because GetSimMessageInfo uses the
// enumerator as the index. The two flags are hasReply and canFail; ParseSimFault uses them to
// refuse a fault that the message cannot play.
const SimMessageInfo kMessages[] = {
    {SimMessage::CtrlGetInfo, kCtrl, CtrlType::GetInfo, "CtrlGetInfo", true, false},
    {SimMessage::CtrlGetProtocols, kCtrl, CtrlType::GetProtocols, "CtrlGetProtocols", true, false},
    {SimMessage::CtrlReboot, kCtrl, CtrlType::Reboot, "CtrlReboot", false, false},
    {SimMessage::CtrlStartCode, kCtrl, CtrlType::StartCode, "CtrlStartCode", false, false},
    {SimMessage::CtrlGetVersion, kCtrl, CtrlType::GetVersion, "CtrlGetVersion", true, true},
    {SimMessage::CtrlValue32, kCtrl, CtrlType::Value32, "CtrlValue32", false, false},
    {SimMessage::CtrlValue8, kCtrl, CtrlType::Value8, "CtrlValue8", false, false},
    {SimMessage::CITMemoryInfoRequest, kIT, ITType::MemoryInfoRequest, "CITMemoryInfoRequest", true, true},
    {SimMessage::CITTransferStart, kIT, ITType::TransferStart, "CITTransferStart", true, true},
    {SimMessage::CITDataBlock, kIT, ITType::DataBlock, "CITDataBlock", true, true},
    {SimMessage::CITTransferEnd, kIT, ITType::TransferEnd, "CITTransferEnd", true, true},
    {SimMessage::CITEraseBlock, kIT, ITType::EraseBlock, "CITEraseBlock", true, true},
    {SimMessage::CITMsg10, kIT, ITType::Msg10, "CITMsg10", true, true},
    {SimMessage::CITMsg12, kIT, ITType::Msg12, "CITMsg12", true, true},
    {SimMessage::CITMsg14, kIT, ITType::Msg14, "CITMsg14", true, true},
    {SimMessage::CITMsg16, kIT, ITType::Msg16, "CITMsg16", true, true},
    {SimMessage::DisplayGetInfo, kDisplay, DisplayType::GetInfo, "DisplayGetInfo", true, true},
    {SimMessage::DisplayText, kDisplay, DisplayType::Text, "DisplayText", true, true},
    {SimMessage::DisplayProgress, kDisplay, DisplayType::Progress, "DisplayProgress", true, true},
};

struct ActionName {
  SimFaultAction action;
  const char* name;
};
const ActionName kActions[] = {
    {SimFaultAction::NoReply, "no-reply"},     {SimFaultAction::Fail, "fail"},   {SimFaultAction::BadCrc, "bad-crc"},
    {SimFaultAction::WrongType, "wrong-type"}, {SimFaultAction::Leave, "leave"}, {SimFaultAction::Delay, "delay"},
};

// A whole decimal number in [min, max].
bool ParseNumber(const std::string& text, std::uint32_t min, std::uint32_t max, std::uint32_t& value) {
  // Only digits get through, because strtoull by itself would take leading spaces and a sign, and
  // would turn -1 into a huge number. An empty text is refused as well.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  // The overflow test below reads errno, which strtoull leaves alone on success, so an old value
  // must be cleared first.
  errno = 0;
  const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || parsed < min || parsed > max)
    return false;
  value = static_cast<std::uint32_t>(parsed);
  return true;
}

// One hour, 3600000 ms. The error text for delay spells out the same number, so the two change
// together.
constexpr std::uint32_t kMaxDelayMs = 3600 * 1000;

} // namespace

// Both numbers must match. The pointer leads into the constant table, so it stays valid and the
// caller does not own it.
const SimMessageInfo* FindSimMessage(std::uint32_t protocol, std::uint32_t type) {
  for (const auto& info : kMessages) {
    if (info.protocol == protocol && info.type == type)
      return &info;
  }
  return nullptr;
}

const SimMessageInfo& GetSimMessageInfo(SimMessage message) { return kMessages[static_cast<int>(message)]; }

bool ParseSimFault(const std::string& text, SimFault& fault, std::string& error) {
  // The text is taken apart into parsed, which is copied to fault only at the end, so a refused
  // text leaves fault as it was. "CITDataBlock#3:fail=7" splits into CITDataBlock#3 and fail=7,
  // then into occurrence 3 and value 7.
  const auto colon = text.find(':');
  if (colon == std::string::npos) {
    error = "fault '" + text + "' is not of the form MESSAGE[#N]:ACTION[=VALUE]";
    return false;
  }
  std::string target = text.substr(0, colon);
  std::string action = text.substr(colon + 1);

  SimFault parsed;
  const auto hash = target.find('#');
  if (hash != std::string::npos) {
    // 0 is refused because it is kEvery, the mark for no '#N' at all.
    if (!ParseNumber(target.substr(hash + 1), 1, UINT32_MAX, parsed.occurrence)) {
      error = "fault '" + text + "': the occurrence after '#' must be a number from 1";
      return false;
    }
    target.resize(hash);
  }
  const SimMessageInfo* info = nullptr;
  for (const auto& candidate : kMessages) {
    // Message names match in upper or lower case, action names below only as written.
    if (strcasecmp(candidate.name, target.c_str()) == 0)
      info = &candidate;
  }
  if (!info) {
    error = "fault '" + text + "': unknown message '" + target + "' (see --help for the names)";
    return false;
  }
  parsed.message = info->message;

  std::string value;
  const auto equals = action.find('=');
  if (equals != std::string::npos) {
    value = action.substr(equals + 1);
    action.resize(equals);
  }
  bool known = false;
  for (const auto& candidate : kActions) {
    if (action == candidate.name) {
      parsed.action = candidate.action;
      known = true;
    }
  }
  if (!known) {
    error = "fault '" + text + "': unknown action '" + action +
            "' (no-reply, fail[=RESULT], bad-crc, wrong-type, leave, delay=MS)";
    return false;
  }

  switch (parsed.action) {
  case SimFaultAction::Fail:
    // The default stands when no value is given. fail=0 is refused, since 0 means success.
    parsed.value = SimFault::kDefaultFailResult;
    if (!value.empty() && !ParseNumber(value, 1, 0xFFFF, parsed.value)) {
      error = "fault '" + text + "': the result of fail must be a number from 1 to 65535";
      return false;
    }
    if (!info->canFail) {
      error = "fault '" + text + "': " + info->name + " has no answer that can refuse";
      return false;
    }
    break;
  case SimFaultAction::Delay:
    // An empty value fails here too, so delay has no default.
    if (!ParseNumber(value, 0, kMaxDelayMs, parsed.value)) {
      error = "fault '" + text + "': delay needs =MS, milliseconds from 0 to 3600000";
      return false;
    }
    break;
  default:
    if (!value.empty()) {
      error = "fault '" + text + "': action '" + action + "' takes no value";
      return false;
    }
    break;
  }
  // The remaining actions all concern an answer, so a message without one, such as CtrlReboot,
  // takes leave alone.
  if (parsed.action != SimFaultAction::Leave && !info->hasReply) {
    error = "fault '" + text + "': " + info->name + " gets no answer; only leave applies to it";
    return false;
  }
  fault = parsed;
  return true;
}

std::string DescribeSimFault(const SimFault& fault) {
  std::string text = GetSimMessageInfo(fault.message).name;
  if (fault.occurrence != SimFault::kEvery)
    text += "#" + std::to_string(fault.occurrence);
  text += ":";
  for (const auto& candidate : kActions) {
    if (candidate.action == fault.action)
      text += candidate.name;
  }
  // The value is written even when it is the default, so "CITDataBlock:fail" comes back as
  // "CITDataBlock:fail=1".
  if (fault.action == SimFaultAction::Fail || fault.action == SimFaultAction::Delay)
    text += "=" + std::to_string(fault.value);
  return text;
}

} // namespace Sim
