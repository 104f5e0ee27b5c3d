#pragma once
#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/string.h>

#include <string>
#include <vector>

class wxDialog;
class wxWindow;

// The toolkit for GUI tests: started once for the test program with CImageTransferApp as its
// application object, with a log target and an assertion handler that turn every toolkit error
// into a test failure instead of a dialog, and a modal hook that answers message boxes.
namespace wxtest {

// Answers the next message boxes with `answer` (wxID_YES, wxID_NO, ...) and records them. Any
// dialog shown while no answer is set fails the test and is refused without being shown.
class DialogHook : public wxModalDialogHook {
public:
  struct Shown {
    wxString message;
    wxString caption;
    long style;
  };

  int answer = 0; // 0: no dialog is expected
  std::vector<Shown> shown;

  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog*) override {}
};

DialogHook& Dialogs();

// Errors and warnings the toolkit logged since the last call, which clears them.
std::vector<std::string> TakeLoggedErrors();

// Runs the toolkit's pending events and deletes windows whose deletion is pending.
void ProcessPending();

// With MORVIK_SCREENSHOT_DIR set, saves a picture of the window's inside as NAME.png there, as
// the display server shows it; otherwise does nothing. False when the picture could not be saved.
bool SaveWindowPicture(wxWindow& window, const std::string& name);

// The pixels of an area of the screen (screen coordinates) as the display server shows them,
// once the window has drawn itself; an invalid image when they could not be read.
wxImage ScreenPicture(wxWindow& window, const wxRect& area);

} // namespace wxtest
