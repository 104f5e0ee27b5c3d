/*
 * Runs one instrument's update and turns what the control engine displays into phases, progress
 * and an outcome for the listener. The engine works over a packet port bound to the serial number
 * and calls back through the display methods, where status texts select the phase and percentages
 * give the time left. The owner has to keep calling CheckOutcome, because the end of an update
 * that has begun is read there from the engine's state. Finish stores the result before the
 * listener hears of it.
 */
#include "cli/CInstrumentSession.h"

#include "image/ModelName.h"
#include "image/Translation.h"
#include "msg/CUSBPacketPort.h"
#include "platform/SleepInhibitor.h"
#include "update/CUpdateJournal.h"
#include "update/CtrlProtocol.h"
#include "update/VersionCheck.h"
#include "usb/CUSBManHandler.h"
#include "usb/CUSBPort.h"

#include <utility>

namespace Cli {

namespace {

// The instrument's "Main" interface.
constexpr std::int32_t kProductId = 4;

struct PhaseText {
  const char* phase;
  const char* english;
};
// ShowStatus looks for an exact match with the translated text, so a wording that differs from the
// engine's leaves that phase unreported.
const PhaseText kPhases[] = {
    {CInstrumentSession::kPhaseRebooting, TrNoop("Rebooting to update mode...")},
    {CInstrumentSession::kPhaseErasing, TrNoop("Freeing space for update...")},
    {CInstrumentSession::kPhaseSending, TrNoop("Sending update...")},
    {CInstrumentSession::kPhaseRestarting, TrNoop("Restarting...")},
    {CInstrumentSession::kPhaseWaiting, TrNoop("Waiting for reboot to complete...")},
};

constexpr auto kFailureSettle = std::chrono::milliseconds(300);

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

CInstrumentSession::CInstrumentSession(Ostra::USB::CUSBManHandler& manager, CTimerService& timers,
                                       const std::string& serial, const std::uint8_t* image, std::uint32_t imageSize,
                                       Listener& listener, VersionPolicy policy, CUpdateJournal* journal)
    : m_manager(manager), m_serial(serial), m_image(image), m_imageSize(imageSize), m_listener(listener),
      m_policy(policy) {
  m_port = std::make_unique<CUSBPacketPort>(
      manager, Ostra::USB::USBDeviceSelector{kProductId, Ostra::USB::INTERFACE_KIND_MAIN, serial}, &m_portEvents);
  m_ctrl = std::make_unique<CtrlProtocol>(*this, m_port.get(), timers);
  m_ctrl->SetJournal(journal);
  // Its version and build, for comparing with what the instrument comes back with.
  (void)m_ctrl->ValidateImage(image, imageSize);
}

// Members declared after m_ctrl, such as m_sleepLock and m_text, would be destroyed before it.
// Resetting the engine in the body lets it go while all it can call back into still exists.
CInstrumentSession::~CInstrumentSession() {
  // The engine unregisters from the port before the port goes.
  m_ctrl.reset();
  m_port.reset();
}

// A second call returns true without starting again, even after the update has ended. A session
// that ended before any start returns false.
bool CInstrumentSession::StartUpdate() {
  if (m_started || m_outcome != Outcome::Pending)
    return m_started;
  // Set before the engine runs, since ShowStatus ignores phases while this is false.
  m_started = true;
  if (!m_ctrl->StartUpdate(m_image, m_imageSize)) {
    Finish(Outcome::Failed);
    return false;
  }
  return true;
}

void CInstrumentSession::SetReportEnvironment(const ReportEnvironment& environment) {
  // The lambda holds its own copy, so the engine may ask for it after the caller's object is gone.
  m_ctrl->SetReportEnvironment([environment] { return environment; });
}

void CInstrumentSession::Interrupt() {
  if (m_outcome == Outcome::Pending)
    Finish(Outcome::Interrupted);
}

bool CInstrumentSession::HasAnswered() const {
  // The engine's failure is read directly because CheckOutcome, before a start, turns it into an
  // outcome only after WantUpdate.
  return m_ready || m_outcome != Outcome::Pending || m_ctrl->GetState() == CtrlProtocol::Failed;
}

bool CInstrumentSession::IsOpen() const { return m_port->IsDeviceOpen(); }

std::string CInstrumentSession::GetProduct() const {
  const auto* info = m_port->GetUSBPort().GetDeviceInfo();
  return info ? info->GetProductName() : std::string();
}

std::string CInstrumentSession::GetDevicePath() const {
  const int slot = m_port->GetUSBPort().GetSlot();
  return m_port->GetUSBPort().IsAttached() ? m_manager.GetManager().GetDevicePath(slot) : std::string();
}

std::uint16_t CInstrumentSession::GetFirmwareKind() const {
  // Without device info the result is 0, as for the version and build below.
  const auto* info = m_port->GetUSBPort().GetDeviceInfo();
  return info ? info->GetFirmwareKind() : 0;
}

std::uint16_t CInstrumentSession::GetFirmwareVersion() const {
  const auto* info = m_port->GetUSBPort().GetDeviceInfo();
  return info ? info->GetFirmwareVersion() : 0;
}

std::uint16_t CInstrumentSession::GetFirmwareBuild() const {
  const auto* info = m_port->GetUSBPort().GetDeviceInfo();
  return info ? info->GetFirmwareBuild() : 0;
}

std::uint32_t CInstrumentSession::GetPacketSize() const { return m_port->GetMaxPacketSize(); }

std::uint16_t CInstrumentSession::GetOsVersion() const { return m_ctrl->GetOsVersion(); }

std::uint16_t CInstrumentSession::GetOsBuild() const { return m_ctrl->GetOsBuild(); }

bool CInstrumentSession::KnowsOsVersion() const {
  return m_ready && m_ctrl->GetOsVersion() != CtrlProtocol::kUnknownVersion;
}

void CInstrumentSession::SetProgress(int percent) {
  if (percent == m_percent)
    return;
  m_percent = percent;
  if (m_phase == kPhaseSending && percent > 0) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_sendingSince).count();
    // Assumes the pace so far holds: 25 percent after 20 s gives 20 * 75 / 25 = 60 s left. The 0.5
    // rounds to the nearest second, and the test for percent > 0 keeps the division valid.
    m_secondsLeft = static_cast<int>(elapsed * (100 - percent) / percent + 0.5);
  }
  if (m_started && m_outcome == Outcome::Pending)
    m_listener.OnProgress(*this);
}

void CInstrumentSession::ShowMessage(const std::string& text) { ShowStatus(text); }

void CInstrumentSession::ShowStatus(const std::string& text) {
  m_text = text;
  // The prefix stops before the reason, so any reason for the failed opening matches. m_text is
  // already stored, so the listener can read the full text in OnOutcome.
  if (StartsWith(text, TrFormat("ERROR: Unable to open %s: ", kModelName)) && !m_started) {
    Finish(Outcome::Held);
    return;
  }
  if (!m_started)
    return;
  for (const PhaseText& known : kPhases) {
    // The phase test keeps a repeated status text from notifying twice or restarting the transfer
    // clock.
    if (text == Tr(known.english) && m_phase != known.phase) {
      m_phase = known.phase;
      m_secondsLeft = -1;
      if (m_phase == kPhaseSending)
        m_sendingSince = std::chrono::steady_clock::now();
      m_listener.OnPhase(*this);
    }
  }
}

// Once an update has started, the engine can no longer make the session ready: a session runs one
// update at most.
void CInstrumentSession::EnableUpdate(bool enable) { m_ready = enable && !m_started; }

bool CInstrumentSession::Confirm(const std::string& question) {
  // The decision comes from the versions, not from the question's wording. Each permission covers
  // its own case: with only allowOlder set, a reinstall of the same OS is still declined.
  const InstalledOs installed = CompareInstalledOs(m_ctrl->GetOsVersion(), m_ctrl->GetOsBuild(),
                                                   m_ctrl->GetImageVersion(), m_ctrl->GetImageBuild());
  if ((installed == InstalledOs::Same && m_policy.allowReinstall) ||
      (installed == InstalledOs::Newer && m_policy.allowOlder))
    return true;
  // Declined: the refused update ends the session as failed, and the question says why.
  m_text = question + " " + Tr("The update was not started.");
  return false;
}

std::string CInstrumentSession::KeepAwake(bool awake) {
  if (!awake) {
    m_sleepLock.reset();
    return {};
  }
  std::string problem;
  // A lock already held is kept, so repeated calls do not stack and one call with false releases
  // it.
  if (!m_sleepLock)
    m_sleepLock = Platform::SleepInhibitor::Take(TrFormat("%s OS Update", kModelName),
                                                 "An OS update is being written into the instrument", problem);
  return problem;
}

void CInstrumentSession::CheckOutcome() {
  if (m_outcome != Outcome::Pending)
    return;
  if (!m_started) {
    if (m_wantsUpdate && m_ctrl->GetState() == CtrlProtocol::Failed)
      Finish(Outcome::Failed);
    return;
  }
  if (m_ctrl->HasUpdateFailed()) {
    // An instrument that leaves fails its reads first and is seen gone a moment later, and its
    // leaving is the cause to report: the text is taken once the instrument is gone, or once
    // nothing more has come for a while.
    const auto now = std::chrono::steady_clock::now();
    // Only the first sighting sets the time; otherwise each call would restart the wait. With
    // calls 0, 120 and 310 ms after that sighting and the port still open, the third one finishes.
    if (!m_failing) {
      m_failing = true;
      m_failedSince = now;
    }
    if (!IsOpen() || now - m_failedSince >= kFailureSettle)
      Finish(Outcome::Failed);
  } else if (m_ctrl->GetState() == CtrlProtocol::Idle)
    Finish(Outcome::Done);
}

void CInstrumentSession::Finish(Outcome outcome) {
  // The state is complete before OnOutcome, so the listener's getters already give the final
  // values.
  m_outcome = outcome;
  m_ready = false;
  m_secondsLeft = -1;
  if (outcome == Outcome::Done)
    m_percent = 100;
  m_listener.OnOutcome(*this);
}

} // namespace Cli
