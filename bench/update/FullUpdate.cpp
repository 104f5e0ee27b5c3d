#include "bench/update/FullUpdate.h"

#include "app/CImageTransferFrame.h"
#include "tests/support/CSimProcess.h"
#include "usb/CUSBEvent.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/eventfilter.h>
#include <wx/evtloop.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sys/resource.h>

namespace Bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds UpdateLimit{120};
constexpr unsigned long LoopSliceMs = 5;
const std::string Connected = "Your current OS is";
const std::string Sending = "Sending update...";
const std::string Restarting = "Restarting...";
const std::string Completed = "Update completed successfully.";

// Counts the program's finished writes: every request of the update is one write, answered by
// one reply.
class CWriteCounter : public wxEventFilter {
public:
  CWriteCounter() { wxEvtHandler::AddFilter(this); }
  ~CWriteCounter() override { wxEvtHandler::RemoveFilter(this); }
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() == Ostra::USB::EVT_USB_WRITE_DONE)
      ++m_writes;
    return Event_Skip;
  }
  std::uint32_t Writes() const { return m_writes; }

private:
  std::uint32_t m_writes = 0;
};

// Voluntary context switches so far: each is one sleep of a thread and the wake that ended it.
std::uint64_t Wakes(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<std::uint64_t>(usage.ru_nvcsw);
}

// One moment of the update: the time, the writes finished by then and the sleeps so far.
struct CMoment {
  Clock::time_point time;
  std::uint32_t writes = 0;
  std::uint64_t guiWakes = 0;
  std::uint64_t processWakes = 0;
};

// The main window, noting when the status texts appeared and the span of the data blocks: from
// the progress shown for the first block to that for the last. The repaints that follow the
// phase's first and last status texts take a few milliseconds of their own, which would weigh on
// the few round trips of large packets far more than on the many of small ones.
class CTimedFrame : public CImageTransferFrame {
public:
  explicit CTimedFrame(const CWriteCounter& writes)
      : CImageTransferFrame("Orla Tessa OS Update", wxDefaultPosition, wxDefaultSize), m_writes(writes) {}

  void ShowStatus(const std::string& text) override {
    if (text == Sending)
      m_progressInData = 0;
    else if (text == Restarting)
      m_progressInData = -1;
    else if (text == Completed)
      m_completed = Clock::now();
    m_last = text;
    m_all += "\n  " + text;
    CImageTransferFrame::ShowStatus(text);
  }

  void SetProgress(int percent) override {
    // The first progress of the phase is that of the opened transfer, the second that of the
    // first block.
    if (m_progressInData >= 0 && ++m_progressInData == 2)
      m_firstBlock = Now();
    if (m_progressInData >= 2 && percent == 100)
      m_lastBlock = Now();
    CImageTransferFrame::SetProgress(percent);
  }

  const std::string& Last() const { return m_last; }
  const std::string& All() const { return m_all; }
  CMoment m_firstBlock, m_lastBlock;
  Clock::time_point m_completed;

private:
  CMoment Now() const { return CMoment{Clock::now(), m_writes.Writes(), Wakes(RUSAGE_THREAD), Wakes(RUSAGE_SELF)}; }

  const CWriteCounter& m_writes;
  int m_progressInData = -1; // progress values shown since "Sending update..."; -1 outside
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
                   UpdateFigures& figures) {
  E2E::CSimProcess sim(simProgram);
  std::vector<std::string> options{"--packet-size=" + std::to_string(packetSize),
                                   "--reboot-delay=" + std::to_string(rebootDelayMs)};
  return RunFullUpdate(
      [&] {
        if (sim.Start(options))
          return true;
        std::fprintf(stderr, "the simulator did not start:\n%s\n", sim.Output().c_str());
        return false;
      },
      [&] { sim.Stop(); }, packetSize, figures);
}

bool RunFullUpdate(const std::function<bool()>& plug, const std::function<void()>& unplug, std::size_t packetSize,
                   UpdateFigures& figures) {
  if (!plug())
    return false;

  CWriteCounter writes;
  wxWeakRef<CTimedFrame> frame = new CTimedFrame(writes);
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
      const CMoment& first = frame->m_firstBlock;
      const CMoment& last = frame->m_lastBlock;
      figures.transferMs = Ms(last.time - first.time).count();
      figures.roundTrips = last.writes - first.writes;
      figures.guiWakes = last.guiWakes - first.guiWakes;
      figures.processWakes = last.processWakes - first.processWakes;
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
  unplug();
  return ok;
}

} // namespace Bench
