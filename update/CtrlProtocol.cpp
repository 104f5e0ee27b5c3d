#include "update/CtrlProtocol.h"

#include "display/CDisplayMessageHandler.h"
#include "image/CCabHeader.h"
#include "image/FormatVersion.h"
#include "image/ModelName.h"
#include "image/Translation.h"
#include "image/ValidateImage.h"
#include "image/Sha256.h"
#include "it/CITProtocol.h"
#include "msg/Crc16.h"
#include "msg/SendRequest.h"
#include "update/CUpdateJournal.h"
#include "update/VersionCheck.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

CtrlProtocol::CtrlProtocol(CUpdateDisplay& display, CDevicePort* port, CTimerService& timers)
    : CCtrlMessageHandler(port), CProtocolTimer(timers), m_noting(display), m_display(m_noting),
      m_guide(m_display, timers), m_port(port) {
  if (m_port)
    m_port->Register(this);
  InitCrc16Table();
  m_state = Idle;
}

CtrlProtocol::~CtrlProtocol() {
  // The program quits in the middle of an update.
  if (m_record) {
    EndPhase();
    FinishRecord("interrupted");
  }
  m_buffer.reset();
  if (m_itProtocol && m_port)
    m_port->Unregister(m_itProtocol.get());
  m_itProtocol.reset();
  if (m_port)
    m_port->Unregister(this);
}

void CtrlProtocol::AttachPort(CDevicePort* port) {
  if (m_port != nullptr)
    throw std::logic_error("CtrlProtocol: the engine has a port already");
  m_port = port;
  SetPort(port);
  if (m_port)
    m_port->Register(this);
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
  // An instrument in update mode holds an unfinished update: finishing it is what Update is for.
  if (!m_arrivedInUpdateMode) {
    const std::optional<std::string> question =
        VersionQuestion(CompareInstalledOs(m_osVersion, m_osBuild, m_imageVersion, m_imageBuild),
                        FormatVersion(m_osVersion, m_osBuild), FormatVersion(m_imageVersion, m_imageBuild));
    if (question && !m_display.Confirm(*question)) {
      m_display.ShowHint(Tr("The update was not started."));
      m_display.EnableUpdate(true);
      return false;
    }
  }
  m_display.ShowHint("");
  m_display.OfferReport(false);
  m_rebootAttempts = 0;
  BeginRecord();
  RequestInfo();
  return true;
}

void CtrlProtocol::AddRecordNote(const std::string& note) { m_pendingNotes.push_back(note); }

void CtrlProtocol::BeginRecord() {
  UpdateRecord record;
  record.start = CUpdateJournal::NowUtc();
  record.toolVersion = MORVIK_TOOL_VERSION;
  record.imageVersion = m_imageVersion;
  record.imageBuild = m_imageBuild;
  record.imageSha256 = Sha256Hex(m_imageData, m_imageSize);
  if (const std::optional<PortDeviceInfo> info = m_port->GetDeviceInfo()) {
    record.product = info->productName;
    record.serialNumber = info->serialNumber;
  }
  record.osVersionBefore = m_osVersion;
  record.osBuildBefore = m_osBuild;
  record.packetSize = m_bufferSize;
  record.notes = std::move(m_pendingNotes);
  m_pendingNotes.clear();
  // The update goes on when the computer cannot be kept awake; support learns of it.
  const std::string sleepProblem = m_display.KeepAwake(true);
  if (!sleepProblem.empty())
    record.notes.push_back("The computer could not be kept from sleeping: " + sleepProblem);
  m_record = std::move(record);
  // The instrument restarts twice: another one that arrives meanwhile is not taken for it.
  m_port->KeepToCurrentDevice(true);
  m_identities.clear();
  NoteIdentity();
  m_phase.clear();
  StartPhase("prepare");
}

void CtrlProtocol::NoteIdentity() {
  // An update sees at most three arrivals: the press, the update firmware, the new OS.
  constexpr size_t kMostIdentities = 4;
  const std::optional<PortDeviceInfo> info = m_port ? m_port->GetDeviceInfo() : std::nullopt;
  if (!m_record || !info || m_identities.size() >= kMostIdentities)
    return;
  m_identities.emplace_back(CUpdateJournal::NowUtc(), info->identity);
}

void CtrlProtocol::MakeReport() {
  if (!m_lastRecord)
    return;
  UpdateReport report;
  report.record = *m_lastRecord;
  report.identities = std::move(m_identities);
  m_identities.clear();
  if (m_port)
    report.packets = m_port->GetPacketLog().Entries();
  if (m_describeEnvironment)
    report.environment = m_describeEnvironment();
  report.written = CUpdateJournal::NowUtc();
  m_lastReport = report.ToText();
  m_lastReportName = report.SuggestedFileName();
  m_lastReportPath.clear();
  if (m_journal)
    m_lastReportPath = m_journal->SaveReport(report.record.serialNumber, report.record.end, m_lastReport);
}

void CtrlProtocol::StartPhase(const char* phase) {
  EndPhase();
  m_phase = phase;
  m_phaseStartMs = GetTimerService().NowMs();
  std::optional<uint64_t> usual;
  // Without a serial number one instrument's times cannot be told from another's.
  if (m_journal && m_record && !m_record->serialNumber.empty() && m_record->serialNumber != "(unknown)")
    usual = m_journal->UsualPhaseMs(m_record->serialNumber, m_phase);
  m_guide.Enter(m_phase, usual);
}

void CtrlProtocol::EndPhase() {
  if (!m_record || m_phase.empty())
    return;
  m_record->phasesMs.emplace_back(m_phase, GetTimerService().NowMs() - m_phaseStartMs);
  m_record->failedIn = m_phase;
  m_phase.clear();
}

void CtrlProtocol::FinishRecord(const char* result) {
  if (!m_record)
    return;
  if (m_port)
    m_port->KeepToCurrentDevice(false);
  m_display.KeepAwake(false);
  m_record->end = CUpdateJournal::NowUtc();
  m_record->result = result;
  // Where a failed or interrupted update stopped.
  if (m_record->result == "done")
    m_record->failedIn.clear();
  if (m_journal)
    m_journal->Append(*m_record);
  m_lastRecord = std::move(m_record);
  m_record.reset();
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
  StartPhase(mode == CtrlMode::kUpdate ? "rebootToUpdateMode" : "restart");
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
  EndPhase();
  if (m_record) {
    m_record->osVersionAfter = version;
    m_record->osBuildAfter = build;
  }
  if (version == m_imageVersion && build == m_imageBuild) {
    // The button stays disabled: the instrument's next removal and arrival enable it again.
    m_display.ShowMessage(Tr("Update completed successfully."));
    m_state = Idle;
    m_guide.Stop();
    FinishRecord("done");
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
    m_updateFailed =
        m_state != Idle && m_state != AwaitOsVersion && m_state != AwaitBootVersion && m_state != AwaitIdleInfo;
    // Until the instrument is plugged in again, which starts afresh, there is nothing to update.
    if (!m_updateFailed)
      m_display.EnableUpdate(false);
  }
  m_state = Failed;
  if (m_record) {
    // The first failure is the one to record: the phase it ended and the text it left.
    EndPhase();
    m_record->failure = m_noting.LastText();
    m_guide.Stop();
    FinishRecord("failed");
    MakeReport();
    m_display.OfferReport(true);
  }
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
  case AwaitIdleInfo:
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
    NoteIdentity();
    // The buffer sized when the update began serves the instrument in update mode too.
    StartPhase("checks");
    RequestInfo();
    return;
  case AwaitRestartConnect:
    NoteIdentity();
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
    m_arrivedInUpdateMode = false;
    m_display.ShowMessage(info ? TrFormat("%s disconnected.", info->productName.c_str())
                               : TrFormat("Please connect your %s to the USB port.", kModelName));
    m_display.EnableUpdate(false);
    m_display.ShowHint("");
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
  // A failed bulk-pipe or interrupt-pipe read is what an instrument leaving the bus causes; so is
  // a write that finds it gone (it may fail at once, before any read has ended). Either way its
  // removal follows and names the cause.
  const bool departing = error.code == ProtocolError::kUSBReadFailed ||
                         error.code == ProtocolError::kUSBInterruptReadFailed ||
                         (m_port && m_port->IsDeviceGone(error));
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

void CtrlProtocol::OnPortNotice(const PortNotice& notice) {
  if (HasUpdateFailed())
    return;
  const bool returnWait = m_state == AwaitUpdateModeConnect || m_state == AwaitRestartConnect;
  switch (notice.kind) {
  case PortNotice::Kind::UsbUnavailable:
    if (m_port && m_port->IsDeviceOpen())
      return;
    m_display.ShowMessage(TrFormat("ERROR: USB cannot be reached (%s). The tool tries again each time it looks for "
                                   "the %s.",
                                   notice.reason.c_str(), kModelName));
    return;
  case PortNotice::Kind::ForeignDevice: {
    if (!returnWait)
      return;
    // Named by what its records say, and by its ids, which a build for it needs.
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", notice.vendorId, notice.productId);
    std::string named;
    for (std::string part : {notice.manufacturer, notice.product}) {
      // The device's own words: no control character of theirs reaches a terminal or the window.
      std::replace_if(
          part.begin(), part.end(), [](char c) { return (c >= 0 && c < ' ') || c == 0x7f; }, '?');
      if (!part.empty())
        named += "\"" + part + "\" ";
    }
    named += ids;
    std::string known;
    for (uint16_t id : notice.listedVendorIds) {
      char text[8];
      std::snprintf(text, sizeof text, "0x%04x", id);
      known += (known.empty() ? "" : ", ") + std::string(text);
    }
    if (known.empty())
      known = Tr("none");
    m_display.ShowMessage(
        TrFormat("Found a USB device that is not taken for the %s where it was: %s. Nothing was opened. "
                 "If it is your %s, build the tool with cmake -DMORVIK_USB_VENDOR_IDS=0x%04x (this "
                 "build knows: %s).",
                 kModelName, named.c_str(), kModelName, notice.vendorId, known.c_str()));
    return;
  }
  case PortNotice::Kind::ForeignDeviceGone:
    if (m_state == AwaitUpdateModeConnect)
      m_display.ShowMessage(Tr("Rebooting to update mode..."));
    else if (m_state == AwaitRestartConnect)
      m_display.ShowMessage(Tr("Waiting for reboot to complete..."));
    return;
  }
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
  const std::optional<PortDeviceInfo> info = m_port ? m_port->GetDeviceInfo() : std::nullopt;
  // An identity without a firmware kind leaves only the instrument's own word on its mode.
  if (info && info->firmwareKind == kFirmwareKindUnknown) {
    Request(CtrlGetInfo(*this), AwaitIdleInfo);
    return;
  }
  BecomeReady(info && info->firmwareKind == kFirmwareKindUpdate);
}

void CtrlProtocol::BecomeReady(bool inUpdateMode) {
  m_state = Idle;
  m_arrivedInUpdateMode = inUpdateMode;
  if (m_osVersion != kUnknownVersion && m_osBuild != kUnknownVersion)
    ShowInstrumentOs(m_osVersion, m_osBuild);
  else
    m_display.EnableUpdate(true);
  // An instrument that comes already in update mode was left there by an update that did not end.
  if (inUpdateMode)
    m_display.ShowHint(Tr("An earlier update did not finish. Press Update to finish it."));
}

void CtrlProtocol::OnCtrlInfo(const CtrlInfo& info) {
  StopTimeout();
  // A reply that belongs to a failed update comes too late to change anything.
  if (HasUpdateFailed())
    return;
  if (m_state == AwaitIdleInfo)
    return BecomeReady(info.mode == CtrlMode::kUpdate);
  if (m_state != AwaitInfo)
    return Unexpected();
  if (m_record && m_rebootAttempts == 0)
    m_record->modeBefore = info.mode == CtrlMode::kUpdate ? "update" : "os";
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
    // The transfer may have failed on an error that has yet to reach this engine (the display's
    // engine hears of it first): one that found the instrument gone is its departure, and the
    // removal that follows names the cause.
    const ProtocolError* cause = m_port ? m_port->GetErrorInBroadcast() : nullptr;
    m_failedOnDeparture = cause && m_port->IsDeviceGone(*cause);
    Fail();
    return;
  }
  m_display.ShowMessage(Tr("Restarting..."));
  Reboot(CtrlMode::kOS, AwaitRestartDisconnect);
}

void CtrlProtocol::OnDataAcknowledged(uint32_t bytesDone, uint32_t bytesTotal) {
  m_guide.OnDataAcknowledged(bytesDone, bytesTotal);
}

void CtrlProtocol::OnTransferPhase(TransferPhase phase) {
  StartPhase(phase == TransferPhase::Erase ? "erase" : "send");
}

// The program's own requests and the unused types: the instrument has no business sending them.
void CtrlProtocol::OnCtrlValue32(const CtrlValue32&) {}
void CtrlProtocol::OnCtrlGetVersion(const CtrlGetVersion&) {}
void CtrlProtocol::OnCtrlStartCode(const CtrlStartCode&) {}
void CtrlProtocol::OnCtrlReboot(const CtrlReboot&) {}
void CtrlProtocol::OnCtrlGetProtocols(const CtrlGetProtocols&) {}
void CtrlProtocol::OnCtrlGetInfo(const CtrlGetInfo&) {}
void CtrlProtocol::OnCtrlValue8(const CtrlValue8&) {}
