#include "bench/update/FullUpdate.h"

#include "app/CImageTransferFrame.h"
#include "tests/support/CSimProcess.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>

namespace Bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds UpdateLimit{120};
constexpr unsigned long LoopSliceMs = 5;
const std::string Connected = "Your current OS is";
const std::string Freeing = "Freeing space for update...";
const std::string Restarting = "Restarting...";
const std::string Completed = "Update completed successfully.";

// The instrument's count of packets received so far, from its status file; 0 when unreadable.
std::uint32_t PacketsIn(const std::string& statusFile) {
  std::ifstream in(statusFile);
  std::string line;
  const std::string key = "packets_in=";
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0)
      return static_cast<std::uint32_t>(std::stoul(line.substr(key.size())));
  return 0;
}

// The main window, noting when each status text appeared (and, when counting, the instrument's
// packet count at that moment: the instrument counts a request before it answers it).
class CTimedFrame : public CImageTransferFrame {
public:
  CTimedFrame(std::string statusFile)
      : CImageTransferFrame("Orla Tessa OS Update", wxDefaultPosition, wxDefaultSize),
        m_statusFile(std::move(statusFile)) {}

  void ShowStatus(const std::string& text) override {
    const auto now = Clock::now();
    if (text == Freeing) {
      m_freeing = now;
      m_packetsAtFreeing = Count();
    } else if (text == Restarting) {
      m_restarting = now;
      m_packetsAtRestarting = Count();
    } else if (text == Completed) {
      m_completed = now;
    }
    m_last = text;
    m_all += "\n  " + text;
    CImageTransferFrame::ShowStatus(text);
  }

  const std::string& Last() const { return m_last; }
  const std::string& All() const { return m_all; }
  Clock::time_point m_freeing, m_restarting, m_completed;
  std::uint32_t m_packetsAtFreeing = 0;
  std::uint32_t m_packetsAtRestarting = 0;

private:
  std::uint32_t Count() const { return m_statusFile.empty() ? 0 : PacketsIn(m_statusFile); }

  std::string m_statusFile;
  std::string m_last;
  std::string m_all;
};

bool RunLoopUntil(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + UpdateLimit;
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  for (;;) {
    wxTheApp->ProcessPendingEvents();
    if (done())
      return true;
    if (Clock::now() >= deadline)
      return false;
    loop->DispatchTimeout(LoopSliceMs);
  }
}

} // namespace

bool RunFullUpdate(const std::string& simProgram, std::size_t packetSize, std::uint32_t rebootDelayMs,
                   const std::string& statusFile, UpdateFigures& figures) {
  E2E::CSimProcess sim(simProgram);
  std::vector<std::string> options{"--packet-size=" + std::to_string(packetSize),
                                   "--reboot-delay=" + std::to_string(rebootDelayMs)};
  if (!statusFile.empty())
    options.push_back("--status-file=" + statusFile);
  if (!sim.Start(options)) {
    std::fprintf(stderr, "the simulator did not start:\n%s\n", sim.Output().c_str());
    return false;
  }

  wxWeakRef<CTimedFrame> frame = new CTimedFrame(statusFile);
  frame->Show();
  bool ok = RunLoopUntil([&] { return frame->Last().compare(0, Connected.size(), Connected) == 0; });
  auto* button = wxDynamicCast(frame->FindWindow(XRCID("ID_UPDATE_BUTTON")), wxButton);
  if (ok && button != nullptr && button->IsEnabled()) {
    const auto pressed = Clock::now();
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
    ok = RunLoopUntil([&] { return frame->Last() == Completed || frame->Last().rfind("ERROR", 0) == 0; }) &&
         frame->Last() == Completed;
    if (ok) {
      using Ms = std::chrono::duration<double, std::milli>;
      figures.packetSize = packetSize;
      figures.totalMs = Ms(frame->m_completed - pressed).count();
      figures.transferMs = Ms(frame->m_restarting - frame->m_freeing).count();
      figures.roundTrips = frame->m_packetsAtRestarting - frame->m_packetsAtFreeing;
    }
  } else {
    ok = false;
  }
  if (!ok)
    std::fprintf(stderr, "the update did not succeed; the window showed:%s\n", frame->All().c_str());

  frame->Destroy();
  RunLoopUntil([&] {
    wxTheApp->ProcessIdle();
    return !frame;
  });
  sim.Stop();
  return ok;
}

} // namespace Bench
