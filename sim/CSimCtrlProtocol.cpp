/*
 * Answers the tool's info, protocol and version requests from the state of the instrument core.
 * Each reply is filled, encoded into the stream from StartMessage and then sent; under the
 * wrong-type fault a reply of another type goes out instead. A reboot request gets no reply here:
 * it is either noted and dropped or handed to the core.
 */
#include "sim/CSimCtrlProtocol.h"

#include "sim/CSimInstrumentCore.h"

namespace Sim {

CSimCtrlProtocol::CSimCtrlProtocol(CSimInstrumentCore& core) : CCtrlMessageHandler(&core.Port()), m_core(core) {}

void CSimCtrlProtocol::OnCtrlGetInfo(const CtrlGetInfo&) {
  // The wrong answer to this request is a version: the tool waits on for its info.
  if (m_core.FaultIs(SimFaultAction::WrongType))
    return SendVersion(CtrlGetVersion::kOS);
  SendInfo();
}

void CSimCtrlProtocol::OnCtrlGetProtocols(const CtrlGetProtocols&) {
  if (m_core.FaultIs(SimFaultAction::WrongType))
    return SendInfo();
  CtrlProtocols reply(*this);
  const auto& config = m_core.Config();
  for (const auto& entry : m_core.Mode() == CtrlMode::kUpdate ? config.updateProtocols : config.osProtocols) {
    // The entry's index is its place in the reply's fixed table, so one past the end is left out.
    // Index 0 with version 2 gives present[0] = true and version[0] = 2; a later entry with the
    // same index replaces the version.
    if (entry.index < CtrlProtocols::kTableSize) {
      reply.present[entry.index] = true;
      reply.version[entry.index] = entry.version;
    }
  }
  CBitStream& stream = m_core.StartMessage();
  reply.Encode(stream);
  Send(stream);
}

void CSimCtrlProtocol::OnCtrlReboot(const CtrlReboot& message) {
  if (m_core.Config().neverReboot) {
    m_core.Note("CtrlReboot ignored: never leaves the bus");
    return;
  }
  // Like the instrument, it knows two modes to reboot into; any other asks for nothing it has.
  if (message.mode != CtrlMode::kOS && message.mode != CtrlMode::kUpdate) {
    m_core.Note("CtrlReboot ignored: no mode " + std::to_string(message.mode));
    return;
  }
  m_core.RequestRestart(message.mode);
}

void CSimCtrlProtocol::OnCtrlGetVersion(const CtrlGetVersion& message) {
  if (m_core.FaultIs(SimFaultAction::WrongType))
    return SendInfo();
  SendVersion(message.which);
}

// Also the wrong-type answer to the protocol and version requests. The refusal fault has no effect
// here.
void CSimCtrlProtocol::SendInfo() {
  CtrlInfo info(*this);
  info.field1 = kInfoFormat;
  info.field3 = m_core.GetIdentity().productId;
  info.mode = m_core.Mode();
  info.field5 = m_core.GetIdentity().buildKind;
  info.field6 = m_core.FirmwareVersion();
  info.field7 = m_core.FirmwareBuild();
  info.field8 = m_core.Memory().GetSize();
  CBitStream& stream = m_core.StartMessage();
  info.Encode(stream);
  Send(stream);
}

void CSimCtrlProtocol::SendVersion(std::int32_t which) {
  CtrlVersion version(*this);
  const bool refused = m_core.FaultIs(SimFaultAction::Fail);
  // A request for the OS version without a valid OS matches neither branch, nor does an unknown
  // value of which or a refusal; the reply is still sent, without a version.
  if (!refused && which == CtrlGetVersion::kOS && m_core.OsValid()) {
    version.kind = CtrlGetVersion::kOS;
    version.version = m_core.OsVersion();
    version.build = m_core.OsBuild();
  } else if (!refused && which == CtrlGetVersion::kBoot) {
    version.kind = CtrlGetVersion::kBoot;
    version.version = m_core.Config().bootVersion;
    version.build = m_core.Config().bootBuild;
  }
  // Otherwise kind stays CtrlVersion::kUnavailable.
  CBitStream& stream = m_core.StartMessage();
  version.Encode(stream);
  Send(stream);
}

} // namespace Sim
