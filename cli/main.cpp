// orla-tessa-cli: the command line of the Orla Tessa OS update. The same core and the same
// carried OS image as the window, on the toolkit's console event loop (no display needed).

#include "app/RuntimeDescription.h"
#include "app/Translations.h"
#include "cli/CCliOutput.h"
#include "cli/CCliRunner.h"
#include "cli/CliJournalCommands.h"
#include "cli/CliOptions.h"
#include "image/FormatVersion.h"
#include "image/ModelName.h"
#include "image/Translation.h"
#include "image/ValidateImage.h"
#include "platform/Console.h"
#include "platform/Resource.h"
#include "platform/RunningMark.h"
#include "platform/StateFolder.h"

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace {

constexpr const char kProgram[] = "orla-tessa-cli";
// The carried image: the window's resource "BIN" 101.
constexpr std::uint16_t kImageResourceId = 101;
constexpr const char kImageResourceType[] = "BIN";

// What ValidateImage says goes nowhere but its failure text.
class CImageCheck : public CUpdateDisplay {
public:
  void SetProgress(int) override {}
  void ShowMessage(const std::string& text) override { error = text; }
  void ShowStatus(const std::string& text) override { error = text; }
  void ShowOSVersion(const std::string&) override {}
  void EnableUpdate(bool) override {}
  std::string error;
};

struct CarriedImage {
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  std::uint16_t version = 0;
  std::uint16_t build = 0;
  std::string error;
};

CarriedImage LoadCarriedImage() {
  CarriedImage image;
  const Platform::ResourceHandle resource = Platform::FindProgramResource(kImageResourceId, kImageResourceType);
  if (!resource) {
    image.error = Tr("ERROR: FindResource: Unable to find resource.");
    return image;
  }
  const Platform::ResourceMemory memory = Platform::LoadProgramResource(resource);
  const std::uint8_t* data = memory ? Platform::LockProgramResource(memory) : nullptr;
  if (data == nullptr) {
    image.error = Tr("ERROR: LoadResource: Unable to load bin file resource.");
    return image;
  }
  const std::uint32_t size = Platform::ProgramResourceSize(resource);
  CImageCheck check;
  if (!ValidateImage(data, size, check, image.version, image.build)) {
    image.error = check.error;
    return image;
  }
  image.data = data;
  image.size = size;
  return image;
}

// The catalogs: beside the program when installed, the build tree's app/locale otherwise.
void InstallTranslations() {
  const wxString programDir = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
  const wxString buildTree = programDir + "/../app/locale";
  Translations::Install(wxDirExists(buildTree) ? buildTree : wxString());
}

int RunCommand(const Cli::CliOptions& options) {
  // JSON stays English, for programs to read.
  if (!options.json)
    InstallTranslations();
  if (options.command == Cli::Command::History)
    return Cli::RunHistory(options, Platform::UpdateStateFolder(), std::cout, std::cerr);
  if (options.command == Cli::Command::Report)
    return Cli::RunReport(options, Platform::UpdateStateFolder(), std::cout, std::cerr);
  const CarriedImage image = LoadCarriedImage();
  if (options.command == Cli::Command::Version) {
    std::cout << kProgram << " " << MORVIK_VERSION;
    if (image.data)
      std::cout << ", carrying " << kModelName << " OS " << FormatVersion(image.version, image.build) << " (build "
                << image.build << ")";
    std::cout << "\n";
    return Cli::kExitOk;
  }
  if (options.command == Cli::Command::Update && image.data == nullptr) {
    std::cerr << image.error << "\n";
    return Cli::kExitUpdateFailed;
  }
  const bool terminal = Platform::IsTerminal(Platform::ConsoleStream::Output);
  const auto mode = options.json                                          ? Cli::CCliOutput::Mode::Json
                    : terminal && options.command == Cli::Command::Update ? Cli::CCliOutput::Mode::Terminal
                                                                          : Cli::CCliOutput::Mode::Plain;
  const char* noColour = std::getenv("NO_COLOR");
  Cli::CCliOutput output(std::cout, mode, terminal && (noColour == nullptr || *noColour == '\0'));
  Cli::CCliRunner runner(options, output, std::cerr);
  // Only an update can fail into a report, and naming the system can mean running a program.
  if (options.command == Cli::Command::Update)
    runner.SetReportEnvironment(DescribeRuntime(kProgram));
  return runner.Run(image.data, image.size);
}

} // namespace

int main(int argc, char** argv) {
  Cli::CliOptions options;
  std::string error;
  if (!Cli::ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::cerr << kProgram << ": " << error << "\n"
              << "Try '" << kProgram << " --help'.\n";
    return Cli::kExitBadArgument;
  }
  if (options.command == Cli::Command::Help) {
    std::cout << Cli::CliHelp(kProgram);
    return Cli::kExitOk;
  }
  Platform::CatchInterrupts();
  // The installer must not replace this program's file while it works.
  Platform::MarkProgramRunning();

  // A console application: the toolkit's base event loop and timers, no display.
  wxApp::SetInstance(new wxAppConsole);
  if (!wxEntryStart(argc, argv)) {
    std::cerr << kProgram << ": cannot start the toolkit\n";
    return Cli::kExitUpdateFailed;
  }
  // Toolkit messages would otherwise go to a dialog or mix with the output.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  std::unique_ptr<wxEventLoopBase> loop(wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop());
  wxEventLoopBase::SetActive(loop.get());
  int status = Cli::kExitUpdateFailed;
  { status = RunCommand(options); }
  wxAppConsole::GetInstance()->ProcessPendingEvents();
  wxEventLoopBase::SetActive(nullptr);
  loop.reset();
  wxEntryCleanup();
  return status;
}
