#pragma once
// End-to-end tests: the real main window, built in this process with the toolkit's event loop,
// against orla-tessa-sim in a process of its own on the test's private bus. The window's labels
// are read as a user would read them; waits are bounded and pump the event loop.
//
// A test: OpenWindow() (before or after StartSim(options)), then WaitForStatus(text) and the
// other readers; PressUpdate() presses the button like a user; StopSim() unplugs the instrument.
// The window and the simulator are always ended with the test.

#include "app/CImageTransferFrame.h"
#include "tests/e2e/CRecordingFrame.h"
#include "tests/support/WxTestEnvironment.h"
#include "tests/support/CSimProcess.h"
#include "tests/support/CTempBusRoot.h"
#include "tests/support/WxPump.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace E2E {

constexpr const char* ConnectPrompt = "Please connect your Orla Tessa to the USB port.";

class EndToEndTest : public TestSupport::BusTest {
protected:
  void TearDown() override {
    CloseWindow();
    if (m_sim)
      m_sim->Stop();
    wxtest::Dialogs().answer = 0;
    wxtest::Dialogs().shown.clear();
    wxtest::TakeLoggedErrors();
  }

  // Starts the simulated instrument with orla-tessa-sim options and waits until it is on the bus.
  CSimProcess& StartSim(const std::vector<std::string>& options = {}) {
    m_sim = std::make_unique<CSimProcess>(ORLA_TESSA_SIM);
    EXPECT_TRUE(m_sim->Start(options)) << m_sim->Output();
    return *m_sim;
  }
  // Unplugs it (the program ends as after Ctrl-C).
  void StopSim() {
    ASSERT_TRUE(m_sim && m_sim->IsRunning());
    EXPECT_TRUE(m_sim->Stop()) << m_sim->Output();
  }
  CSimProcess& Sim() { return *m_sim; }

  // The program's window as the application opens it, with a record of what it shows.
  CRecordingFrame& OpenWindow() {
    auto* frame = new CRecordingFrame("Orla Tessa OS Update", wxDefaultPosition, wxDefaultSize);
    m_frame = frame;
    frame->Show();
    return *frame;
  }
  CRecordingFrame& Window() { return *m_frame; }
  // Destroys the window without asking, whatever runs, and waits until it is gone.
  void CloseWindow() {
    if (!m_frame)
      return;
    m_frame->Destroy();
    wxtest::PumpUntil([&] {
      wxTheApp->ProcessIdle();
      return !m_frame;
    });
  }

  // As a user reads it: the line breaks of a wrapped text read as the spaces they replaced.
  wxString Status() { return StatusOf(*m_frame); }
  static wxString StatusOf(wxWindow& window) {
    auto* text = wxDynamicCast(window.FindWindow(XRCID("ID_STATIC_TEXT")), wxStaticText);
    if (text == nullptr)
      throw std::logic_error("no status line");
    wxString label = text->GetLabel();
    label.Replace("\n", " ");
    return label;
  }
  wxString OSVersion() { return Control<wxStaticText>("ID_OS_STATIC_TEXT")->GetLabel(); }
  bool IsUpdateEnabled() { return Control<wxButton>("ID_UPDATE_BUTTON")->IsEnabled(); }
  // The status line lies within the window, beside the Update button, as large as its text needs.
  ::testing::AssertionResult StatusIsWhole() {
    auto* text = Control<wxStaticText>("ID_STATIC_TEXT");
    const wxRect line = text->GetRect();
    const wxRect client(wxPoint(0, 0), m_frame->GetClientSize());
    if (client.Contains(line) && !line.Intersects(Control<wxButton>("ID_UPDATE_BUTTON")->GetRect()) &&
        line.width >= text->GetBestSize().x && line.height >= text->GetBestSize().y)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status line at " << line.x << "," << line.y << " " << line.width << "x"
                                         << line.height << " in a window of " << client.width << "x" << client.height;
  }
  int Progress() { return Control<wxGauge>("ID_PROGRESS_BAR")->GetValue(); }

  // Presses Update as a user would; false (and nothing pressed) while it is disabled.
  bool PressUpdate() {
    wxButton* button = Control<wxButton>("ID_UPDATE_BUTTON");
    if (!button->IsEnabled())
      return false;
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
    return true;
  }

  // Pump the event loop until the condition holds; false when the limit passed first.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = wxtest::PumpLimit) {
    return wxtest::PumpUntil(done, limit);
  }
  // Until the status line reads exactly text. On failure the test shows what it read instead.
  ::testing::AssertionResult WaitForStatus(const wxString& text, std::chrono::milliseconds limit = wxtest::PumpLimit) {
    if (WaitFor([&] { return Status() == text; }, limit))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status line reads \"" << Status() << "\", not \"" << text << "\""
                                         << (m_sim ? "\nsimulator output:\n" + m_sim->Output() : "");
  }

private:
  template <typename T>
  T* Control(const char* name) {
    T* control = m_frame ? wxDynamicCast(m_frame->FindWindow(XRCID(name)), T) : nullptr;
    if (control == nullptr)
      throw std::logic_error(std::string("no window or no control ") + name);
    return control;
  }

  wxWeakRef<CRecordingFrame> m_frame;
  std::unique_ptr<CSimProcess> m_sim;
};

} // namespace E2E
