#include "update/CtrlProtocol.h"

#include "display/CDisplayMessageHandler.h"
#include "image/CCabHeader.h"
#include "image/FormatVersion.h"
#include "image/ModelName.h"
#include "image/Translation.h"
#include "image/ValidateImage.h"
#include "it/CITProtocol.h"
#include "msg/Crc16.h"
#include "msg/SendRequest.h"

#include <algorithm>
#include <vector>

CtrlProtocol::CtrlProtocol(CUpdateDisplay& display, CDevicePort* port, CTimerService& timers)
    : CCtrlMessageHandler(port), CProtocolTimer(timers), m_display(display), m_port(port) {
  if (m_port)
    m_port->Register(this);
  InitCrc16Table();
  m_state = Idle;
}

CtrlProtocol::~CtrlProtocol() {
  m_buffer.reset();
  if (m_itProtocol && m_port)
    m_port->Unregister(m_itProtocol.get());
  m_itProtocol.reset();
  if (m_port)
    m_port->Unregister(this);
}

bool CtrlProtocol::ValidateImage(const uint8_t* data, uint32_t size) {
  return ::ValidateImage(data, size, m_display, m_imageVersion, m_imageBuild);
}

bool CtrlProtocol::IsBusy() const { return m_state != Idle && m_state != Failed; }

bool CtrlProtocol::StartUpdate(const uint8_t* data, uint32_t size) {
  m_imageData = data;
  m_imageSize = size;
  if (!PrepareSession())
    return false;
  CCabHeader cab;
  cab.Parse(data, size);
  if (!cab.IsValid()) {
    m_display.ShowStatus(Tr("ERROR: CAB-file header is invalid."));
    m_display.ShowMessage(Tr("ERROR: CAB-file header is invalid."));
    return false;
  }
  // The buffer keeps this size for the whole update: refused now, before the instrument is
  // rebooted for an update that could not finish.
  const uint32_t needed = SmallestUpdatePacket(*this);
  if (m_bufferSize < needed) {
    m_display.ShowMessage(TrFormat("ERROR: Packet size of %u bytes is too small for the update, which needs %u.",
                                   static_cast<unsigned>(m_bufferSize), static_cast<unsigned>(needed)));
    return false;
  }
  m_rebootAttempts = 0;
  RequestInfo();
  return true;
}

uint32_t CtrlProtocol::SmallestUpdatePacket(CProtocol& framer) {
  const CtrlGetInfo info(framer);
  const CtrlGetProtocols protocols(framer);
  const CtrlReboot reboot(framer);
  uint32_t largest = CITProtocol::LargestRequest(framer);
  for (const CMessage* request : {static_cast<const CMessage*>(&info), static_cast<const CMessage*>(&protocols),
                                  static_cast<const CMessage*>(&reboot)})
    largest = std::max(largest, EncodedSize(*request));
  return largest;
}

bool CtrlProtocol::PrepareSession() {
  if (m_state != Idle) {
    m_display.ShowMessage(Tr("Cannot process files if not idle."));
    return false;
  }
  if (!m_port || !m_port->IsDeviceOpen()) {
    m_display.ShowMessage(TrFormat("ERROR: No %s connected.", kModelName));
    return false;
  }
  m_bufferSize = m_port->GetMaxPacketSize();
  m_buffer.reset();
  m_buffer.reset(new uint8_t[m_bufferSize]);
  return true;
}

void CtrlProtocol::RequestOsVersion() {
  CtrlGetVersion request(*this);
  request.which = CtrlGetVersion::kOS;
  Request(request, AwaitOsVersion);
}

void CtrlProtocol::ShowInstrumentOs(uint16_t version, uint16_t build) {
  m_display.EnableUpdate(true);
  m_display.ShowStatus(TrFormat("Your current OS is %s.", TrFormatVersion(version, build).c_str()));
}

void CtrlProtocol::RequestInfo() { Request(CtrlGetInfo(*this), AwaitInfo); }

void CtrlProtocol::Reboot(int32_t mode, State awaiting) {
  CtrlReboot request(*this);
  request.mode = mode;
  m_state = awaiting;
  Transmit(request);
}

void CtrlProtocol::StartTransfer() {
  m_rebootAttempts = 0;
  if (m_itProtocol) {
    m_port->Unregister(m_itProtocol.get());
    m_itProtocol.reset();
  }
  m_itProtocol.reset(
      new CITProtocol(m_port, *this, m_display, m_buffer.get(), m_bufferSize, m_supportsDisplay, GetTimerService()));
  m_port->Register(m_itProtocol.get());
  m_state = Transferring;
  m_itProtocol->SendData(m_imageData, m_imageSize);
}

void CtrlProtocol::CheckRestartedVersion(uint16_t version, uint16_t build) {
  if (version == m_imageVersion && build == m_imageBuild) {
    // The button stays disabled: the instrument's next removal and arrival enable it again.
    m_display.ShowMessage(Tr("Update completed successfully."));
    m_state = Idle;
    return;
  }
  const std::optional<PortDeviceInfo> info = m_port ? m_port->GetDeviceInfo() : std::nullopt;
  m_display.ShowMessage(TrFormat("ERROR: Update seems to have failed. %s has version %u, build %u",
                                 info ? info->productName.c_str() : kModelName, static_cast<unsigned>(version),
                                 static_cast<unsigned>(build)));
  Fail();
}

void CtrlProtocol::Transmit(const CMessage& message) { EncodeAndSend(message, m_buffer.get(), m_bufferSize); }

void CtrlProtocol::Request(const CMessage& message, State awaiting) {
  m_state = awaiting;
  Transmit(message);
  StartTimeout(kReplyTimeoutMs);
}

void CtrlProtocol::Unexpected() {
  StopTimeout();
  m_display.ShowMessage(Tr("Unexpected message. State seems broken."));
  Fail();
}

void CtrlProtocol::Fail() {
  if (m_state != Failed) {
    m_updateFailed = m_state != Idle && m_state != AwaitOsVersion && m_state != AwaitBootVersion;
    // Until the instrument is plugged in again, which starts afresh, there is nothing to update.
    if (!m_updateFailed)
      m_display.EnableUpdate(false);
  }
  m_state = Failed;
}

void CtrlProtocol::OnConnected() {
  const std::optional<PortDeviceInfo> info = m_port ? m_port->GetDeviceInfo() : std::nullopt;
  OnDeviceArrived(info ? info->firmwareVersion : 0, info ? info->firmwareBuild : 0);
}

void CtrlProtocol::OnDisconnected() { OnDeviceRemoved(); }

void CtrlProtocol::OnDeviceArrived(uint16_t version, uint16_t build) {
  switch (m_state) {
  case Failed:
    // A failed update is final: only a restart of the program tries again.
    if (m_updateFailed)
      return;
    [[fallthrough]];
  case AwaitOsVersion:
  case AwaitBootVersion:
    // Outside an update a new arrival starts afresh, also when the last instrument's queries
    // failed or the instrument was replaced before they ended.
    StopTimeout();
    m_failedOnDeparture = false;
    m_state = Idle;
    [[fallthrough]];
  case Idle:
    if (PrepareSession())
      RequestOsVersion();
    return;
  case AwaitUpdateModeConnect:
    // The buffer sized when the update began serves the instrument in update mode too.
    RequestInfo();
    return;
  case AwaitRestartConnect:
    CheckRestartedVersion(version, build);
    return;
  default:
    // Nothing is shown: the instrument is there. Nothing of the update is awaited any more.
    StopTimeout();
    Fail();
    return;
  }
}

void CtrlProtocol::OnDeviceRemoved() {
  // The USB port has usually given up the device's information by the time the removal arrives.
  const std::optional<PortDeviceInfo> info = m_port ? m_port->GetDeviceInfo() : std::nullopt;
  switch (m_state) {
  case Failed: {
    // No reply can come from an instrument that has gone.
    StopTimeout();
    // The read failures it caused as it went were shown first; its leaving is the cause.
    const bool departed = m_failedOnDeparture;
    m_failedOnDeparture = false;
    if (departed)
      ShowLostContact(info);
    // Otherwise nothing of a failed update changes the status line again.
    if (m_updateFailed)
      return;
    // Outside an update the tool is ready for the next instrument.
    m_state = Idle;
    if (departed)
      return;
    [[fallthrough]];
  }
  case Idle:
    m_display.ShowMessage(info ? TrFormat("%s disconnected.", info->productName.c_str())
                               : TrFormat("Please connect your %s to the USB port.", kModelName));
    m_display.EnableUpdate(false);
    return;
  case AwaitRebootDisconnect:
    m_display.ShowMessage(Tr("Rebooting to update mode..."));
    m_state = AwaitUpdateModeConnect;
    return;
  case AwaitRestartDisconnect:
    m_display.ShowMessage(Tr("Waiting for reboot to complete..."));
    m_state = AwaitRestartConnect;
    return;
  default:
    StopTimeout();
    ShowLostContact(info);
    Fail();
    return;
  }
}

void CtrlProtocol::ShowLostContact(const std::optional<PortDeviceInfo>& info) {
  m_display.ShowMessage(info ? TrFormat("ERROR: Lost contact with %s.", info->productName.c_str())
                             : Tr("ERROR: Lost contact with instrument"));
}

void CtrlProtocol::OnError(const ProtocolError& error) {
  if (HasUpdateFailed())
    return;
  // A failed bulk-pipe or interrupt-pipe read is what an instrument leaving the bus causes.
  const bool departing =
      error.code == ProtocolError::kUSBReadFailed || error.code == ProtocolError::kUSBInterruptReadFailed;
  const bool tolerant =
      m_state == Idle || m_state == Failed || m_state == AwaitRebootDisconnect || m_state == AwaitRestartDisconnect;
  if (departing && tolerant)
    return;
  m_display.ShowMessage(
      TrFormat("CtrlProtocol::OnError %d (%s)", static_cast<int>(error.code), ErrorText(error).c_str()));
  // A request left unanswered still times out: the time-out's text is the last one then.
  if (m_state != Failed)
    m_failedOnDeparture = departing;
  Fail();
}

void CtrlProtocol::OnOpenFailed(const ProtocolError& error) {
  if (HasUpdateFailed())
    return;
  // Nothing has changed for the engine: the next arrival opens the instrument afresh.
  m_display.ShowMessage(TrFormat("ERROR: Unable to open %s: %s", kModelName, ErrorText(error).c_str()));
  if (m_state == Idle || m_state == Failed)
    m_display.EnableUpdate(false);
}

// Every way to give up stops the timer, so that only a request left unanswered after a protocol
// error still times out.
void CtrlProtocol::OnTimeout() {
  m_display.ShowMessage(Tr("ERROR: Timeout: No reply from synth"));
  Fail();
}

void CtrlProtocol::OnCtrlVersion(const CtrlVersion& reply) {
  // A version nobody asked for is ignored altogether: stopping the timer for it would leave a
  // wait for another reply without its time-out.
  if (m_state != AwaitOsVersion && m_state != AwaitBootVersion)
    return;
  StopTimeout();
  const bool unavailable = reply.kind == CtrlVersion::kUnavailable;
  if (m_state == AwaitOsVersion) {
    if (unavailable) {
      m_display.ShowStatus(Tr("Connected, but unable to get OS version and build."));
      m_osVersion = m_osBuild = kUnknownVersion;
    } else {
      m_osVersion = reply.version;
      m_osBuild = reply.build;
    }
    CtrlGetVersion request(*this);
    request.which = CtrlGetVersion::kBoot;
    Request(request, AwaitBootVersion);
    return;
  }
  // The boot version is asked for and not used further.
  if (unavailable)
    m_display.ShowStatus(Tr("Connected, but unable to get boot version and build."));
  m_state = Idle;
  if (m_osVersion != kUnknownVersion && m_osBuild != kUnknownVersion)
    ShowInstrumentOs(m_osVersion, m_osBuild);
  else
    m_display.EnableUpdate(true);
}

void CtrlProtocol::OnCtrlInfo(const CtrlInfo& info) {
  StopTimeout();
  // A reply that belongs to a failed update comes too late to change anything.
  if (HasUpdateFailed())
    return;
  if (m_state != AwaitInfo)
    return Unexpected();
  if (info.mode == CtrlMode::kUpdate) {
    Request(CtrlGetProtocols(*this), AwaitProtocols);
    return;
  }
  // One reboot into update mode per update; an instrument that does not get there is not
  // asked again.
  if (m_rebootAttempts != 0) {
    m_display.ShowMessage(Tr("ERROR: Synth is still not in update mode after reboot."));
    Fail();
    return;
  }
  m_rebootAttempts = 1;
  Reboot(CtrlMode::kUpdate, AwaitRebootDisconnect);
}

void CtrlProtocol::OnCtrlProtocols(const CtrlProtocols& list) {
  StopTimeout();
  if (HasUpdateFailed())
    return;
  if (m_state != AwaitProtocols)
    return Unexpected();
  if (!list.present[CITMessageHandler::kIndex]) {
    m_display.ShowMessage(Tr("ERROR: Instrument does not support IT-protocol."));
    Fail();
    return;
  }
  m_supportsDisplay = list.present[CDisplayMessageHandler::kIndex];
  m_state = StartingTransfer;
  StartTransfer();
}

// The image-transfer engine has shown the cause of a failure itself.
void CtrlProtocol::OnTransferDone(TransferOutcome outcome) {
  // The transfer engine's time-out after a protocol error that already failed the update.
  if (HasUpdateFailed())
    return;
  if (m_state != Transferring)
    return Unexpected();
  if (outcome != TransferOutcome::Done) {
    Fail();
    return;
  }
  m_display.ShowMessage(Tr("Restarting..."));
  Reboot(CtrlMode::kOS, AwaitRestartDisconnect);
}

// The program's own requests and the unused types: the instrument has no business sending them.
void CtrlProtocol::OnCtrlValue32(const CtrlValue32&) {}
void CtrlProtocol::OnCtrlGetVersion(const CtrlGetVersion&) {}
void CtrlProtocol::OnCtrlStartCode(const CtrlStartCode&) {}
void CtrlProtocol::OnCtrlReboot(const CtrlReboot&) {}
void CtrlProtocol::OnCtrlGetProtocols(const CtrlGetProtocols&) {}
void CtrlProtocol::OnCtrlGetInfo(const CtrlGetInfo&) {}
void CtrlProtocol::OnCtrlValue8(const CtrlValue8&) {}
