#pragma once
// Runs one command of the command line on the same core as the window: the USB manager and its
// bridge, one session per instrument, the toolkit's console event loop. GUI thread only.

#include "cli/CCliOutput.h"
#include "cli/CInstrumentSession.h"
#include "cli/CliOptions.h"
#include "update/UpdateReport.h"

#include <wx/event.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class CTimerService;
class CUpdateJournal;
namespace Ostra::USB {
class CUSBManHandler;
}

namespace Cli {

// The exit status of the program.
enum ExitStatus : int {
  kExitOk = 0,
  kExitUpdateFailed = 1,
  kExitBadArgument = 2,
  kExitNoInstrument = 3,
  kExitUnopenable = 4,
  kExitInterrupted = 5,
  kExitNoReport = 6,
  kExitCannotWrite = 7,
};

class CCliRunner : public CInstrumentSession::Listener {
public:
  // out: results (JSON lines with --json); err: the program's own messages and the quit question.
  CCliRunner(const CliOptions& options, CCliOutput& output, std::ostream& err);
  ~CCliRunner();

  // What the reports of failed updates say about the program, the toolkit and the system.
  void SetReportEnvironment(ReportEnvironment environment) { m_environment = std::move(environment); }
  // image: the checked carried image (null for list). Runs until the command is done.
  int Run(const std::uint8_t* image, std::uint32_t imageSize);

private:
  void OnPhase(CInstrumentSession& session) override;
  void OnProgress(CInstrumentSession& session) override;
  void OnOutcome(CInstrumentSession& session) override;

  // The serial numbers of the instruments listed now, in slot order.
  std::vector<std::string> ListedSerials() const;
  CInstrumentSession& Take(const std::string& serial);
  bool Wanted(const std::string& serial) const;
  // One turn of the event loop, waiting at most sliceMs.
  void Turn(unsigned long sliceMs);
  // Ctrl+C: the first during an update asks, a second or a yes stops.
  bool Interrupted();
  int RunList();
  int RunUpdate();
  int RefusalStatus(const char* what);

  const CliOptions& m_options;
  CCliOutput& m_output;
  std::ostream& m_err;
  const std::uint8_t* m_image = nullptr;
  std::uint32_t m_imageSize = 0;
  wxEvtHandler m_root; // the end of the manager's chain: arrivals no port took
  std::unique_ptr<CTimerService> m_timers;
  // Every update is recorded as the window records it; none where the system names no folder.
  std::unique_ptr<CUpdateJournal> m_journal;
  std::unique_ptr<Ostra::USB::CUSBManHandler> m_manager;
  std::map<std::string, std::unique_ptr<CInstrumentSession>> m_sessions;
  std::vector<CInstrumentSession*> m_order;
  bool m_asking = false;
  ReportEnvironment m_environment;
};

} // namespace Cli
