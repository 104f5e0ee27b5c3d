/*
 * Runs the list and update commands on one thread's event loop. Run builds the services the
 * sessions need, then RunList or RunUpdate takes instruments by serial number and calls Turn over
 * and over, which dispatches events and lets each session check its outcome. Sessions report back
 * through the On methods, which pass straight to the output. One container owns the sessions by
 * serial number; a second keeps plain pointers in the order they were taken, and the two must stay
 * in step.
 */
#include "cli/CCliRunner.h"

#include "cli/CliText.h"
#include "image/ModelName.h"
#include "image/Translation.h"
#include "msg/CWxTimerService.h"
#include "platform/Console.h"
#include "platform/StateFolder.h"
#include "update/CUpdateJournal.h"
#include "usb/CUSBDeviceInfo.h"
#include "usb/CUSBManHandler.h"

#include <wx/app.h>
#include <wx/evtloop.h>

#include <algorithm>
#include <chrono>

namespace Cli {

namespace {

// The longest one turn waits for events, and so roughly how late an interrupt or a new arrival is
// noticed.
constexpr unsigned long kSliceMs = 20;
// The questions of an instrument's arrival end within the engine's own time-out.
constexpr auto kListLimit = std::chrono::seconds(25);
constexpr std::int32_t kProductId = 4;

// Anything but y or yes, an empty line included, counts as no. The lambda takes unsigned char
// because tolower is undefined for negative values.
bool IsYes(std::string answer) {
  std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char c) { return std::tolower(c); });
  return answer == "y" || answer == "yes";
}

} // namespace

CCliRunner::CCliRunner(const CliOptions& options, CCliOutput& output, std::ostream& err)
    : m_options(options), m_output(output), m_err(err) {}

// The sessions were built on the manager, so they go first, and the plain pointers to them before
// that.
CCliRunner::~CCliRunner() {
  m_order.clear();
  m_sessions.clear();
  m_manager.reset();
}

void CCliRunner::Turn(unsigned long sliceMs) {
  wxAppConsole::GetInstance()->ProcessPendingEvents();
  if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
    loop->DispatchTimeout(sliceMs);
  // A second pass, so that events queued during the dispatch are handled before the outcomes are
  // checked, not a turn later.
  wxAppConsole::GetInstance()->ProcessPendingEvents();
  for (CInstrumentSession* session : m_order)
    session->CheckOutcome();
}

// Walks the ports in order and keeps those that have a device whose info matches the product and
// its main interface. The result is a snapshot, so RunUpdate asks again on each pass when it waits
// for arrivals.
std::vector<std::string> CCliRunner::ListedSerials() const {
  std::vector<std::string> serials;
  Ostra::USB::CUSBMan& manager = m_manager->GetManager();
  for (int s = 0; s < manager.GetPortCount(); ++s) {
    const Ostra::USB::CUSBDeviceInfo* info = manager.GetDeviceInfo(s);
    if (info != nullptr && manager.HasDevice(s) && info->Matches({kProductId, Ostra::USB::INTERFACE_KIND_MAIN}))
      serials.push_back(info->GetSerialNumber());
  }
  return serials;
}

// The serial must not have a session yet: storing a second one would destroy the first while its
// pointer stayed in the order list. The journal pointer is null when there is no state folder.
CInstrumentSession& CCliRunner::Take(const std::string& serial) {
  const CInstrumentSession::VersionPolicy policy{m_options.allowReinstall, m_options.allowOlder};
  auto session = std::make_unique<CInstrumentSession>(*m_manager, *m_timers, serial, m_image, m_imageSize, *this,
                                                      policy, m_journal.get());
  CInstrumentSession& taken = *session;
  taken.SetReportEnvironment(m_environment);
  if (m_options.command == Command::Update)
    taken.WantUpdate();
  m_order.push_back(&taken);
  m_sessions[serial] = std::move(session);
  return taken;
}

// A serial that has a session is refused even after that session ended, so an instrument that is
// still listed, or listed again, is not updated twice.
bool CCliRunner::Wanted(const std::string& serial) const {
  if (m_sessions.count(serial) != 0)
    return false;
  if (m_options.all)
    return true;
  return std::find(m_options.serials.begin(), m_options.serials.end(), serial) != m_options.serials.end();
}

// A held device takes precedence over the caller's message, which is then not printed. Callers
// that have already seen a held device therefore pass an empty string.
int CCliRunner::RefusalStatus(const char* what) {
  Ostra::USB::CUSBMan& manager = m_manager->GetManager();
  if (manager.IsDeviceHeld()) {
    m_err << TerminalSafe(TrFormat("ERROR: Unable to open %s: %s", kModelName,
                                   Ostra::USB::USBResultText(manager.GetRefusal()).c_str()))
          << "\n";
    return kExitUnopenable;
  }
  m_err << what << "\n";
  return kExitNoInstrument;
}

// The image pointer is handed on to each session, so the data must stay valid while the runner
// lives. Timers and journal are made before any session can ask for them.
int CCliRunner::Run(const std::uint8_t* image, std::uint32_t imageSize) {
  m_image = image;
  m_imageSize = imageSize;
  m_timers = std::make_unique<CWxTimerService>();
  if (const std::string folder = Platform::UpdateStateFolder(); !folder.empty())
    m_journal = std::make_unique<CUpdateJournal>(folder);
  // Its arrivals that no port takes end at the manager's own handler.
  m_manager = std::make_unique<Ostra::USB::CUSBManHandler>(&m_root, -1);
  return m_options.command == Command::List ? RunList() : RunUpdate();
}

int CCliRunner::RunList() {
  const std::vector<std::string> serials = ListedSerials();
  if (serials.empty()) {
    const int status = RefusalStatus(TrFormat("Please connect your %s to the USB port.", kModelName).c_str());
    m_output.Finished(status);
    return status;
  }
  for (const std::string& serial : serials) {
    if (m_sessions.count(serial) == 0)
      Take(serial);
  }
  // Ends early once each session has answered. At the deadline the silent ones are still listed,
  // with whatever is known of them.
  const auto deadline = std::chrono::steady_clock::now() + kListLimit;
  while (std::chrono::steady_clock::now() < deadline &&
         !std::all_of(m_order.begin(), m_order.end(), [](CInstrumentSession* s) { return s->HasAnswered(); })) {
    if (Platform::TakeInterrupts() > 0) {
      m_output.Finished(kExitInterrupted);
      return kExitInterrupted;
    }
    Turn(kSliceMs);
  }
  // One that another program holds is connected too, though nothing of it can be read.
  int status = m_manager->GetManager().IsDeviceHeld() ? RefusalStatus("") : kExitOk;
  for (CInstrumentSession* session : m_order) {
    // A held instrument goes to the error stream and sets the status, but the others are still
    // listed.
    if (session->GetOutcome() == CInstrumentSession::Outcome::Held) {
      m_err << TerminalSafe(session->GetText()) << "\n";
      status = kExitUnopenable;
      continue;
    }
    m_output.Instrument(*session);
  }
  m_output.Finished(status);
  return status;
}

// Asked once per pass of the update loop. The question's state is kept in m_asking between calls,
// so updates go on while it stands open.
bool CCliRunner::Interrupted() {
  const int interrupts = Platform::TakeInterrupts();
  const bool updating =
      std::any_of(m_order.begin(), m_order.end(), [](CInstrumentSession* s) { return s->IsUpdating(); });
  if (m_asking) {
    std::string answer;
    // A further interrupt while the question is open counts as yes.
    if (interrupts > 0)
      return true;
    if (Platform::ReadWaitingLine(answer)) {
      // Any complete answer closes the question; after a no, the next interrupt asks afresh.
      m_asking = false;
      return IsYes(answer);
    }
    return false;
  }
  if (interrupts == 0)
    return false;
  // Nobody can answer, or there is nothing to lose: it stops at once.
  if (!updating || !Platform::IsTerminal(Platform::ConsoleStream::Input) || interrupts > 1)
    return true;
  // Must come before the question is printed, or the next redraw would move up and write over it.
  m_output.Release();
  m_err << "\n" << Tr("Update is in progress. Are you sure you want to quit?") << " [y/N] " << std::flush;
  m_asking = true;
  return false;
}

int CCliRunner::RunUpdate() {
  const std::vector<std::string> listed = ListedSerials();
  if (m_options.serials.size() > static_cast<std::size_t>(Ostra::USB::CUSBManHandler::PortCount)) {
    m_err << "at most " << Ostra::USB::CUSBManHandler::PortCount << " instruments at once\n";
    return kExitBadArgument;
  }
  // True while the run still needs a first instrument, whichever it is; the loop below cannot end
  // before one is taken.
  bool waitingForFirst = false;
  // Every instrument connected includes one that another program holds: it cannot be updated.
  const int refused = m_options.all && m_manager->GetManager().IsDeviceHeld() ? RefusalStatus("") : kExitOk;
  if (m_options.all || !m_options.serials.empty()) {
    for (const std::string& serial : listed) {
      if (Wanted(serial))
        Take(serial);
    }
    // Without waiting, each named instrument must be here now. The first one missing ends the
    // command before any update has started, since updates start only in the loop below.
    if (!m_options.wait) {
      for (const std::string& serial : m_options.serials) {
        if (m_sessions.count(serial) == 0) {
          const int status = RefusalStatus(("no instrument with serial number " + TerminalSafe(serial)).c_str());
          m_output.Finished(status);
          return status;
        }
      }
    }
    waitingForFirst = m_options.all && m_sessions.empty();
  } else if (listed.size() > 1) {
    m_err << "several instruments are connected: name them with --serial, or use --all\n";
    m_output.Finished(kExitBadArgument);
    return kExitBadArgument;
  } else if (listed.size() == 1) {
    Take(listed.front());
  } else {
    waitingForFirst = true;
  }
  if (m_sessions.empty() && !m_options.wait) {
    const int status = RefusalStatus(TrFormat("Please connect your %s to the USB port.", kModelName).c_str());
    m_output.Finished(status);
    return status;
  }

  bool interrupted = false;
  for (;;) {
    // Instruments waited for: each wanted one that has come and has no session yet.
    if (m_options.wait) {
      for (const std::string& serial : ListedSerials()) {
        // With neither names nor --all, the first instrument to appear is taken and no other:
        // afterwards Wanted refuses the rest.
        if (waitingForFirst && m_options.serials.empty() && !m_options.all) {
          Take(serial);
          waitingForFirst = false;
          break;
        }
        if (Wanted(serial)) {
          Take(serial);
          waitingForFirst = false;
        }
      }
    }
    for (CInstrumentSession* session : m_order) {
      // Readiness is polled on each pass. Once started, a session is either updating or has an
      // outcome, so it is announced and started only once.
      if (session->IsReady() && !session->IsUpdating() &&
          session->GetOutcome() == CInstrumentSession::Outcome::Pending) {
        m_output.Found(*session);
        session->StartUpdate();
      }
    }
    bool allWanted = !waitingForFirst;
    for (const std::string& serial : m_options.serials)
      allWanted = allWanted && m_sessions.count(serial) != 0;
    const bool allEnded = std::all_of(m_order.begin(), m_order.end(), [](CInstrumentSession* s) {
      return s->GetOutcome() != CInstrumentSession::Outcome::Pending;
    });
    // The test for an empty list matters because all_of is true for no sessions. With --all and
    // --wait, instruments arriving while others are still updating join the run; it ends when all
    // those taken have ended.
    if (allWanted && allEnded && !m_order.empty())
      break;
    // Comes after the test for the end, so a run that has just finished reports its results and
    // not an interruption.
    if (Interrupted()) {
      interrupted = true;
      break;
    }
    Turn(kSliceMs);
  }

  // Starts from the refusal found at the beginning, so a held instrument still shows in the status
  // when all the others succeed. A failed update outranks a held one in either order: held then
  // failed, or failed then held, both end as kExitUpdateFailed. An interruption replaces them all.
  int status = refused;
  if (interrupted) {
    for (CInstrumentSession* session : m_order)
      session->Interrupt();
    status = kExitInterrupted;
  } else {
    for (CInstrumentSession* session : m_order) {
      if (session->GetOutcome() == CInstrumentSession::Outcome::Failed)
        status = kExitUpdateFailed;
      else if (session->GetOutcome() == CInstrumentSession::Outcome::Held && status != kExitUpdateFailed)
        status = kExitUnopenable;
    }
  }
  m_output.Finished(status);
  return status;
}

// Take passes this runner to each session as its listener; these three only forward, so the choice
// of format stays in the output class.
void CCliRunner::OnPhase(CInstrumentSession& session) { m_output.Phase(session); }

void CCliRunner::OnProgress(CInstrumentSession& session) { m_output.Progress(session); }

void CCliRunner::OnOutcome(CInstrumentSession& session) { m_output.Outcome(session); }

} // namespace Cli
