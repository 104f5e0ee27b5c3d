#include "tests/support/WxTestEnvironment.h"

#include "app/CImageTransferFrame.h"
#include "app/CLogoBundle.h"
#include "app/LayoutResources.h"
#include "app/Translations.h"
#include "app/WrapToRoom.h"
#include "image/Translation.h"
#include "msg/CPortEvent.h"
#include "platform/Resource.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

const char kTitle[] = "Orla Tessa OS Update";
const char kConnect[] = "Please connect your Orla Tessa to the USB port.";
const char kLayoutVersion[] = "OS v0.01, build 1";

// Stands in for the program's resources: the "BIN" resource is missing, fails at one step, or
// holds the given bytes.
class FakeResources : public Platform::ResourceProvider {
public:
  enum class Fail { None, Find, Load, Lock };

  FakeResources(Fail fail, std::vector<uint8_t> bytes) : m_fail(fail), m_bytes(std::move(bytes)) {}

  Platform::ResourceHandle Find(uint16_t id, const char* type) override {
    const bool wanted = id == 101 && std::string(type) == "BIN";
    return {wanted && m_fail != Fail::Find ? this : nullptr};
  }
  Platform::ResourceMemory Load(Platform::ResourceHandle r) override {
    return {m_fail != Fail::Load ? r.ref : nullptr};
  }
  const uint8_t* Lock(Platform::ResourceMemory m) override {
    return m && m_fail != Fail::Lock ? m_bytes.data() : nullptr;
  }
  uint32_t Size(Platform::ResourceHandle r) override { return r ? uint32_t(m_bytes.size()) : 0; }

private:
  Fail m_fail;
  std::vector<uint8_t> m_bytes;
};

std::vector<uint8_t> CarriedImage() {
  std::ifstream in(MORVIK_OS_IMAGE, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename T>
T* Control(wxWindow* frame, const char* name) {
  return wxDynamicCast(frame->FindWindow(XRCID(name)), T);
}

class FrameTest : public ::testing::Test {
protected:
  void TearDown() override {
    if (m_frame)
      m_frame->Destroy();
    wxtest::ProcessPending();
    Platform::SetResourceProvider(nullptr);
    wxtest::Dialogs().answer = 0;
    wxtest::Dialogs().shown.clear();
    EXPECT_TRUE(wxtest::TakeLoggedErrors().empty());
  }

  CImageTransferFrame* Open() {
    m_frame = new CImageTransferFrame(kTitle, wxDefaultPosition, wxDefaultSize);
    m_frame->Show();
    return m_frame.get();
  }

  // As a user reads it: the line breaks of a wrapped text read as the spaces they replaced.
  wxString Status() {
    wxString label = Control<wxStaticText>(m_frame, "ID_STATIC_TEXT")->GetLabel();
    label.Replace("\n", " ");
    return label;
  }
  wxString OSVersion() { return Control<wxStaticText>(m_frame, "ID_OS_STATIC_TEXT")->GetLabel(); }
  wxButton* UpdateButton() { return Control<wxButton>(m_frame, "ID_UPDATE_BUTTON"); }
  wxGauge* Gauge() { return Control<wxGauge>(m_frame, "ID_PROGRESS_BAR"); }

  void ClickUpdate() {
    wxCommandEvent click(wxEVT_BUTTON, XRCID("ID_UPDATE_BUTTON"));
    click.SetEventObject(UpdateButton());
    UpdateButton()->GetEventHandler()->ProcessEvent(click);
  }

  wxWeakRef<CImageTransferFrame> m_frame;
};

TEST_F(FrameTest, CarriedImageShowsItsVersionAndAsksForTheInstrument) {
  Open();
  EXPECT_EQ(m_frame->GetTitle(), kTitle);
  EXPECT_EQ(OSVersion(), "v1.12");
  EXPECT_EQ(Status(), kConnect);
  EXPECT_FALSE(UpdateButton()->IsEnabled());
  EXPECT_EQ(Gauge()->GetValue(), 0);
  EXPECT_EQ(Gauge()->GetRange(), 100);
  EXPECT_EQ(m_frame->GetImageSize(), 352424u);
  EXPECT_NE(m_frame->GetImageData(), nullptr);
  EXPECT_FALSE(m_frame->GetIcon().IsOk()) << "the window sets no icon of its own";
}

struct StartCase {
  const char* name;
  FakeResources::Fail fail;
  int truncateTo; // -1: keep the carried image's length
  int flipAt;     // -1: change no byte
  const char* status;
};

class FrameStartTest : public FrameTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(FrameStartTest, ShowsTheReasonAndHoldsNoImage) {
  std::vector<uint8_t> bytes = CarriedImage();
  if (GetParam().truncateTo >= 0)
    bytes.resize(GetParam().truncateTo);
  if (GetParam().flipAt >= 0)
    bytes[GetParam().flipAt] ^= 0x01;
  FakeResources resources(GetParam().fail, bytes);
  Platform::SetResourceProvider(&resources);

  Open();
  EXPECT_EQ(Status(), GetParam().status);
  EXPECT_EQ(OSVersion(), kLayoutVersion);
  EXPECT_FALSE(UpdateButton()->IsEnabled());
  EXPECT_EQ(Gauge()->GetValue(), 0);
  EXPECT_EQ(m_frame->GetImageData(), nullptr);
  EXPECT_EQ(m_frame->GetImageSize(), 0u);

  // Whatever the control protocol asks later, no update can start from this image.
  m_frame->EnableUpdate(true);
  EXPECT_FALSE(UpdateButton()->IsEnabled());
}

INSTANTIATE_TEST_SUITE_P(Failures, FrameStartTest,
                         ::testing::Values(StartCase{"Missing", FakeResources::Fail::Find, -1, -1,
                                                     "ERROR: FindResource: Unable to find resource."},
                                           StartCase{"NotLoadable", FakeResources::Fail::Load, -1, -1,
                                                     "ERROR: LoadResource: Unable to load bin file resource."},
                                           StartCase{"NotLockable", FakeResources::Fail::Lock, -1, -1,
                                                     "ERROR: LockResource: Unable to lock bin file resource."},
                                           StartCase{"CabInvalid", FakeResources::Fail::None, 16, -1,
                                                     "ERROR: Resource CAB-file does note validate."},
                                           StartCase{"BlockPastEnd", FakeResources::Fail::None, 1000, -1,
                                                     "ERROR: Resource CAB-file parse error."},
                                           StartCase{"BinFileBroken", FakeResources::Fail::None, -1, 32 + 724 + 5,
                                                     "ERROR: OS BinFile seems broken. Checksum does not match."}),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST_F(FrameTest, DisplayCallsChangeTheirControls) {
  Open();
  m_frame->ShowStatus("first");
  EXPECT_EQ(Status(), "first");
  m_frame->ShowMessage("second");
  EXPECT_EQ(Status(), "second");
  m_frame->ShowStatus("Your current OS is v1.10.");
  EXPECT_EQ(Status(), "Your current OS is v1.10.");
  m_frame->ShowOSVersion("v1.13, build 5");
  EXPECT_EQ(OSVersion(), "v1.13, build 5");
  m_frame->SetProgress(42);
  EXPECT_EQ(Gauge()->GetValue(), 42);
  m_frame->EnableUpdate(true);
  EXPECT_TRUE(UpdateButton()->IsEnabled());
  m_frame->EnableUpdate(false);
  EXPECT_FALSE(UpdateButton()->IsEnabled());
}

TEST_F(FrameTest, VersionLineKeepsItsSizeAndStatusLineFollowsItsText) {
  Open();
  wxStaticText* version = Control<wxStaticText>(m_frame, "ID_OS_STATIC_TEXT");
  wxStaticText* status = Control<wxStaticText>(m_frame, "ID_STATIC_TEXT");
  const wxSize versionSize = version->GetSize();
  m_frame->ShowOSVersion("v655.35, build 65535 and a much longer text than before");
  EXPECT_EQ(version->GetSize(), versionSize);
  m_frame->ShowStatus("ERROR");
  const wxSize shortSize = status->GetSize();
  // A text wider than the line wraps: the line grows in height, not under the button.
  m_frame->ShowStatus("ERROR: OS BinFile seems broken. Checksum does not match.");
  EXPECT_GT(status->GetSize().y, shortSize.y);
  EXPECT_LE(status->GetSize().x, shortSize.x);
}

// The longest texts the tool shows: each stays whole within the window, beside the Update button
// rather than under it, and the gauge stays in view. With MORVIK_SCREENSHOT_DIR set, each is also
// saved as a picture of the window there.
const char* const kLongTexts[] = {
    "ERROR: Update seems to have failed. Orla Tessa has version 112, build 229",
    "ERROR: Update seems to have failed. Orla Tessa has version 65535, build 65535",
    "ERROR: Unable to open Orla Tessa: Device already opened by another application",
    "ERROR: Packet size of 4294967295 bytes is too small for the update, which needs 35.",
    "CtrlProtocol::OnError 20 (Bulk pipe write failed: Invalid or incomplete multibyte or wide character)",
    "ERROR: Unable to open Orla Tessa: Unable to open device: Cannot send after transport endpoint shutdown",
};

class FrameLongTextTest : public FrameTest, public ::testing::WithParamInterface<const char*> {
protected:
  static bool Inside(const wxRect& outer, const wxRect& inner) { return outer.Contains(inner); }
};

TEST_P(FrameLongTextTest, IsWholeAndBesideTheButton) {
  Open();
  const wxSize layoutSize = m_frame->GetClientSize();
  wxStaticText* status = Control<wxStaticText>(m_frame, "ID_STATIC_TEXT");
  m_frame->ShowMessage(GetParam());
  wxtest::ProcessPending();

  EXPECT_EQ(Status(), GetParam());
  const wxRect client(wxPoint(0, 0), m_frame->GetClientSize());
  const wxRect text = status->GetRect();
  // Whole: the control is as large as its lines need, and lies within the window.
  EXPECT_GE(text.width, status->GetBestSize().x);
  EXPECT_GE(text.height, status->GetBestSize().y);
  EXPECT_TRUE(Inside(client, text)) << text.x << "," << text.y << " " << text.width << "x" << text.height;
  EXPECT_FALSE(text.Intersects(UpdateButton()->GetRect()));
  EXPECT_TRUE(Inside(client, UpdateButton()->GetRect()));
  EXPECT_TRUE(Inside(client, Gauge()->GetRect()));
  EXPECT_EQ(m_frame->GetClientSize().x, layoutSize.x);
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '-');
  EXPECT_TRUE(wxtest::SaveWindowPicture(*m_frame, "status-" + name));
}

INSTANTIATE_TEST_SUITE_P(Texts, FrameLongTextTest, ::testing::ValuesIn(kLongTexts));

// The catalogs' message ids: the English texts of the window.
std::vector<std::string> CatalogTexts() {
  std::ifstream in(MORVIK_SOURCE_DIR "/app/po/orla-tessa-update.pot");
  std::vector<std::string> texts;
  std::string line;
  bool inId = false;
  bool menuOnly = false; // a text of the menu entry or the metadata, which the window never shows
  while (std::getline(in, line)) {
    if (line.rfind("#: ", 0) == 0)
      menuOnly = line.rfind("#: app/linux/", 0) == 0;
    const bool starts = line.rfind("msgid \"", 0) == 0;
    if (starts && menuOnly) {
      menuOnly = false;
      inId = false;
      continue;
    }
    if (starts || (inId && line.rfind("\"", 0) == 0)) {
      const std::string part = line.substr(starts ? 7 : 1, line.size() - (starts ? 8 : 2));
      if (starts)
        texts.push_back(part);
      else
        texts.back() += part;
      inId = true;
    } else {
      inId = false;
    }
  }
  if (!texts.empty() && texts.front().empty())
    texts.erase(texts.begin()); // the header
  return texts;
}

class FrameLanguageTest : public FrameTest, public ::testing::WithParamInterface<const char*> {
protected:
  void TearDown() override {
    FrameTest::TearDown();
    Translations::Uninstall();
  }
};

// Every text of the window in every language, with its names and numbers at their longest, lies
// whole within the window, beside the button rather than under it; the window keeps its width.
TEST_P(FrameLanguageTest, EveryTextIsWholeBesideTheButton) {
  Translations::Install(MORVIK_CATALOG_DIR, GetParam());
  Open();
  EXPECT_NE(UpdateButton()->GetLabelText(), "Update") << "no catalog for " << GetParam();
  const wxSize layoutSize = m_frame->GetClientSize();
  wxStaticText* status = Control<wxStaticText>(m_frame, "ID_STATIC_TEXT");
  const std::vector<std::string> texts = CatalogTexts();
  ASSERT_GE(texts.size(), 40u);
  for (const std::string& english : texts) {
    wxString text = wxString::FromUTF8(Tr(english.c_str()));
    text.Replace("%s", "Orla Tessa");
    text.Replace("%u", "4294967295");
    text.Replace("%d", "-2147483647");
    m_frame->ShowMessage(text.utf8_string());
    wxtest::ProcessPending();
    const wxRect client(wxPoint(0, 0), m_frame->GetClientSize());
    const wxRect line = status->GetRect();
    EXPECT_GE(line.width, status->GetBestSize().x) << text;
    EXPECT_GE(line.height, status->GetBestSize().y) << text;
    EXPECT_TRUE(client.Contains(line)) << text;
    EXPECT_FALSE(line.Intersects(UpdateButton()->GetRect())) << text;
    EXPECT_TRUE(client.Contains(UpdateButton()->GetRect())) << text;
    EXPECT_TRUE(client.Contains(Gauge()->GetRect())) << text;
    EXPECT_EQ(m_frame->GetClientSize().x, layoutSize.x) << text;
    // Nothing lost in the wrapping: the lines hold the text's every character.
    wxString shown = status->GetLabelText();
    shown.Replace("\n", "");
    shown.Replace(" ", "");
    text.Replace(" ", "");
    EXPECT_EQ(shown, text);
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogs, FrameLanguageTest, ::testing::ValuesIn(Translations::kLanguages));

// Japanese lines break between any two characters, but never before what typesetting forbids at
// a line's start (closing punctuation, a small kana, the long-vowel mark) nor after an opening
// bracket: every Japanese text of the window, at every width from one character to its whole.
TEST(WrapToRoomTest, NoJapaneseLineStartsWithAForbiddenCharacter) {
  Translations::Install(MORVIK_CATALOG_DIR, "ja");
  const wxString noStart(L"\u3001\u3002\uFF0C\uFF0E\uFF1A\uFF1B\uFF1F\uFF01\uFF09\u300D\u300F\u3011"
                         L"\u3041\u3043\u3045\u3047\u3049\u3063\u3083\u3085\u3087\u308E"
                         L"\u30A1\u30A3\u30A5\u30A7\u30A9\u30C3\u30E3\u30E5\u30E7\u30EE\u30F5\u30F6"
                         L"\u30FC\u309D\u309E\u30FD\u30FE\u3005\u30FB)]}.,:;?!");
  const wxString noEnd(L"\uFF08\u300C\u300E\u3010([{");
  const auto oneEach = [](const wxString& line) { return int(line.length()); };
  size_t breaks = 0;
  for (const std::string& english : CatalogTexts()) {
    const wxString text = wxString::FromUTF8(Tr(english.c_str()));
    for (int room = 1; room <= int(text.length()); ++room) {
      const wxArrayString lines = wxSplit(WrapToRoom(text, room, oneEach), '\n', '\0');
      for (size_t i = 1; i < lines.size(); ++i) {
        ++breaks;
        EXPECT_EQ(noStart.Find(lines[i][0]), wxNOT_FOUND) << lines[i] << " in " << text << " at " << room;
        EXPECT_EQ(noEnd.Find(lines[i - 1].Last()), wxNOT_FOUND) << lines[i - 1] << " in " << text << " at " << room;
      }
      wxString joined = wxJoin(lines, ' ', '\0');
      joined.Replace(" ", "");
      wxString whole = text;
      whole.Replace(" ", "");
      EXPECT_EQ(joined, whole) << room;
    }
  }
  EXPECT_GT(breaks, 1000u);
  Translations::Uninstall();
}

// A short text after a long one brings back the layout as drawn.
TEST_F(FrameTest, ShortTextsKeepTheLayoutsLook) {
  Open();
  m_frame->ShowStatus("Your current OS is v1.10.");
  wxtest::ProcessPending();
  wxStaticText* status = Control<wxStaticText>(m_frame, "ID_STATIC_TEXT");
  const wxSize window = m_frame->GetClientSize();
  const wxPoint textAt = status->GetPosition();
  const wxRect button = UpdateButton()->GetRect();
  EXPECT_EQ(window, wxSize(400, 170));

  m_frame->ShowStatus(kLongTexts[5]);
  m_frame->ShowStatus("Your current OS is v1.10.");
  wxtest::ProcessPending();
  EXPECT_EQ(m_frame->GetClientSize(), window);
  EXPECT_EQ(status->GetPosition(), textAt);
  EXPECT_EQ(UpdateButton()->GetRect(), button);
  EXPECT_EQ(Status(), "Your current OS is v1.10.");
  EXPECT_TRUE(wxtest::SaveWindowPicture(*m_frame, "status-short"));
}

// Contrast as readers of the web's accessibility guidelines know it: relative luminance from the
// sRGB channels, (lighter + 0.05) / (darker + 0.05). Normal text needs 4.5:1, a control's parts 3:1.
double Luminance(const wxColour& colour) {
  auto channel = [](unsigned char value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.Red()) + 0.7152 * channel(colour.Green()) + 0.0722 * channel(colour.Blue());
}

double Contrast(const wxColour& a, const wxColour& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast between any pixel of the picture and the colour.
double StrongestContrast(const wxImage& picture, const wxColour& against) {
  double best = 1.0;
  for (int y = 0; y < picture.GetHeight(); ++y)
    for (int x = 0; x < picture.GetWidth(); ++x)
      best = std::max(best,
                      Contrast(wxColour(picture.GetRed(x, y), picture.GetGreen(x, y), picture.GetBlue(x, y)), against));
  return best;
}

TEST_F(FrameTest, ContrastTableMatchesKnownPairs) {
  EXPECT_NEAR(Contrast(*wxBLACK, *wxWHITE), 21.0, 1e-9);
  // The toolkits' dark texts on the panel's red, as measured before they were made light.
  EXPECT_NEAR(Contrast(wxColour("#2e3436"), wxColour("#b31515")), 1.8, 0.05);
  EXPECT_NEAR(Contrast(*wxBLACK, wxColour("#b31515")), 3.0, 0.05);
}

// Every text on the panel, errors included, reads at 4.5:1 or better against the red: by the
// colours set and by the pixels on the screen.
TEST_F(FrameTest, PanelTextsStandOutFromTheRed) {
  Open();
  // The display has no window manager: every window opens at 0,0, those of tests that run beside
  // this one too. Read where no other test shows a window.
  m_frame->Move(560, 120);
  const wxColour red("#b31515");
  EXPECT_EQ(m_frame->FindWindow(XRCID("ID_PANEL"))->GetBackgroundColour(), red);
  for (const char* status : {kConnect, kLongTexts[0]}) {
    m_frame->ShowMessage(status);
    wxtest::ProcessPending();
    for (const char* name : {"ID_OS_STATIC_TEXT", "ID_STATIC_TEXT"}) {
      wxStaticText* text = Control<wxStaticText>(m_frame, name);
      EXPECT_GE(Contrast(text->GetForegroundColour(), red), 4.5) << name;
      EXPECT_GE(Contrast(text->GetForegroundColour(), text->GetBackgroundColour()), 4.5) << name;
      const wxImage drawn = wxtest::ScreenPicture(*m_frame, text->GetScreenRect());
      ASSERT_TRUE(drawn.IsOk()) << name;
      EXPECT_GE(StrongestContrast(drawn, red), 4.5) << name << " as drawn, showing " << status;
    }
  }
}

// The pixel of a column of the picture that stands out most from the colour.
wxColour StrongestInColumn(const wxImage& picture, int x, const wxColour& against) {
  wxColour strongest = against;
  for (int y = 0; y < picture.GetHeight(); ++y) {
    const wxColour pixel(picture.GetRed(x, y), picture.GetGreen(x, y), picture.GetBlue(x, y));
    if (Contrast(pixel, against) > Contrast(strongest, against))
      strongest = pixel;
  }
  return strongest;
}

// The gauge shows on the red, and its filled part on its empty part, each at 3:1 or better, as
// a control's parts must.
TEST_F(FrameTest, GaugeStaysVisibleOnTheRed) {
  Open();
  m_frame->Move(560, 420); // where no other test shows a window, as above
  const wxColour red("#b31515");
  m_frame->SetProgress(50);
  const wxImage drawn = wxtest::ScreenPicture(*m_frame, Gauge()->GetScreenRect());
  ASSERT_TRUE(drawn.IsOk());
  const wxColour empty = StrongestInColumn(drawn, drawn.GetWidth() * 3 / 4, red);
  EXPECT_GE(Contrast(empty, red), 3.0);
  EXPECT_GE(Contrast(StrongestInColumn(drawn, drawn.GetWidth() / 4, empty), empty), 3.0);
  EXPECT_TRUE(wxtest::SaveWindowPicture(*m_frame, "gauge-50"));
}

// Where the screen's scale asks for more pixels, the logo comes from its drawing at twice the size,
// which shows the same picture as the layout's logo.
TEST_F(FrameTest, LogoHasADrawingForEveryScale) {
  Open();
  auto* logo = Control<wxStaticBitmap>(m_frame, "ID_LOGO");
  const wxBitmap one = logo->GetBitmap();
  ASSERT_TRUE(one.IsOk());
  const double scale = m_frame->GetDPIScaleFactor();
  EXPECT_EQ(one.GetLogicalSize(), wxSize(274, 85)) << "at scale " << scale;
  EXPECT_EQ(one.GetSize(), wxSize(274, 85) * scale);

  const wxBitmapBundle bundle = CLogoBundle::Make(kLogoXpm, kLogoXpm_size, kLogo2xXpm, kLogo2xXpm_size);
  EXPECT_EQ(bundle.GetPreferredBitmapSizeAtScale(1.0), wxSize(274, 85));
  const wxBitmap twice = bundle.GetBitmap(bundle.GetPreferredBitmapSizeAtScale(2.0));
  ASSERT_TRUE(twice.IsOk());
  EXPECT_EQ(twice.GetSize(), wxSize(548, 170));
  EXPECT_EQ(twice.GetLogicalSize(), wxSize(274, 85));

  // Halved, the larger drawing is the layout's logo but for the edges' smoothing.
  const wxImage small = twice.ConvertToImage().Scale(274, 85, wxIMAGE_QUALITY_BOX_AVERAGE);
  wxMemoryInputStream text(kLogoXpm, kLogoXpm_size);
  const wxImage layout(text, wxBITMAP_TYPE_XPM);
  ASSERT_TRUE(layout.IsOk());
  double difference = 0;
  for (int i = 0; i < 274 * 85 * 3; ++i)
    difference += std::abs(int(small.GetData()[i]) - int(layout.GetData()[i]));
  EXPECT_LT(difference / (274 * 85 * 3), 8.0) << "mean difference per channel";

  // What shows is the layout's logo itself at 100 %, and the larger drawing from 150 % on
  // (app_logo_scaled_test runs this at 200 %).
  const wxImage shown = one.ConvertToImage();
  const wxImage& expected = scale >= CLogoBundle::kTwiceFrom ? twice.ConvertToImage() : layout;
  ASSERT_EQ(shown.GetSize(), expected.GetSize());
  EXPECT_EQ(std::memcmp(shown.GetData(), expected.GetData(), size_t(shown.GetWidth()) * shown.GetHeight() * 3), 0)
      << "at scale " << scale;
}

TEST_F(FrameTest, PressingUpdateDisablesTheButtonFirst) {
  Open();
  m_frame->EnableUpdate(true);
  ClickUpdate();
  EXPECT_FALSE(UpdateButton()->IsEnabled());
}

TEST_F(FrameTest, PortEventsLeaveEveryControlAsItIs) {
  Open();
  m_frame->ShowStatus("Your current OS is v1.10.");
  m_frame->EnableUpdate(true);
  m_frame->SetProgress(7);
  for (wxEventType type : {EVT_PORT_ERROR, EVT_PORT_CONNECTED, EVT_PORT_DISCONNECTED})
    m_frame->GetEventHandler()->QueueEvent(new CPortEvent(type, -1, "Message CRC error"));
  wxtest::ProcessPending();
  EXPECT_EQ(Status(), "Your current OS is v1.10.");
  EXPECT_EQ(OSVersion(), "v1.12");
  EXPECT_TRUE(UpdateButton()->IsEnabled());
  EXPECT_EQ(Gauge()->GetValue(), 7);
}

TEST_F(FrameTest, ClosingWhileIdleAsksNothing) {
  Open();
  m_frame->Close();
  wxtest::ProcessPending();
  EXPECT_FALSE(m_frame) << "the window was destroyed";
  EXPECT_TRUE(wxtest::Dialogs().shown.empty());
}

struct CloseCase {
  const char* name;
  bool force; // a close request that cannot be vetoed
  int answer; // the user's answer to the question
  bool closes;
  bool vetoed;
};

class FrameCloseTest : public FrameTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(FrameCloseTest, AsksDuringAnUpdate) {
  Open();
  m_frame->SetBusyProbe([] { return true; });
  wxtest::Dialogs().answer = GetParam().answer;

  const bool accepted = m_frame->Close(GetParam().force);
  wxtest::ProcessPending();

  ASSERT_EQ(wxtest::Dialogs().shown.size(), 1u);
  const auto& box = wxtest::Dialogs().shown[0];
  EXPECT_EQ(box.message, "Update is in progress. Are you sure you want to quit?");
  EXPECT_EQ(box.caption, "Orla Update Tool");
  EXPECT_TRUE(box.style & wxYES_NO);
  EXPECT_FALSE(box.style & (wxICON_QUESTION | wxICON_WARNING | wxICON_ERROR | wxICON_INFORMATION));
  EXPECT_EQ(!m_frame, GetParam().closes);
  EXPECT_EQ(!accepted, GetParam().vetoed);
}

INSTANTIATE_TEST_SUITE_P(Answers, FrameCloseTest,
                         ::testing::Values(CloseCase{"Yes", false, wxID_YES, true, false},
                                           CloseCase{"No", false, wxID_NO, false, true},
                                           CloseCase{"ForcedYes", true, wxID_YES, true, false},
                                           CloseCase{"ForcedNo", true, wxID_NO, true, false},
                                           CloseCase{"OtherAnswer", false, wxID_CANCEL, false, false}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST_F(FrameTest, BusyStateIsAskedAtEveryClose) {
  Open();
  bool busy = true;
  m_frame->SetBusyProbe([&busy] { return busy; });
  wxtest::Dialogs().answer = wxID_NO;
  EXPECT_FALSE(m_frame->Close());
  busy = false;
  EXPECT_TRUE(m_frame->Close());
  wxtest::ProcessPending();
  EXPECT_FALSE(m_frame);
  EXPECT_EQ(wxtest::Dialogs().shown.size(), 1u);
}

// The hint line sits under the status line only while it has something to say; a long text wraps
// and the window grows in height, never in width.
TEST_F(FrameTest, HintLineShowsUnderTheStatusLine) {
  Open();
  const wxSize layout = m_frame->GetClientSize();
  EXPECT_EQ(m_frame->GetHint(), "");
  m_frame->ShowHint("0:12 so far; usually about 0:15.");
  EXPECT_EQ(m_frame->GetHint(), "0:12 so far; usually about 0:15.");
  m_frame->ShowHint(
      "0:46 so far; usually about 0:15.\nThis takes longer than usual, but the update goes on: keep your Orla Tessa "
      "connected and switched on. If its display stays dark for more than 30 minutes, switch it off and on again and "
      "press Update to finish the update.");
  EXPECT_EQ(m_frame->GetClientSize().x, layout.x);
  EXPECT_GT(m_frame->GetClientSize().y, layout.y);
  const wxRect status = Control<wxStaticText>(m_frame, "ID_STATIC_TEXT")->GetRect();
  const wxRect gauge = Gauge()->GetRect();
  wxStaticText* hint = nullptr;
  for (wxWindow* child : Control<wxStaticText>(m_frame, "ID_STATIC_TEXT")->GetParent()->GetChildren()) {
    auto* text = dynamic_cast<wxStaticText*>(child);
    if (text != nullptr && text->IsShown() && text->GetLabelText().StartsWith("0:46"))
      hint = text;
  }
  ASSERT_NE(hint, nullptr);
  EXPECT_GE(hint->GetRect().GetTop(), status.GetBottom());
  EXPECT_LE(hint->GetRect().GetBottom(), gauge.GetTop());
  EXPECT_LE(hint->GetRect().GetRight(), layout.x);
  m_frame->ShowHint("");
  EXPECT_EQ(m_frame->GetHint(), "");
  EXPECT_FALSE(hint->IsShown());
  EXPECT_EQ(m_frame->GetClientSize(), layout);
}

// The version question: Yes and No with No as the default, in the tool's caption.
TEST_F(FrameTest, ConfirmAsksWithNoAsTheDefault) {
  Open();
  for (const int answer : {wxID_NO, wxID_YES}) {
    wxtest::Dialogs().answer = answer;
    EXPECT_EQ(m_frame->Confirm("Your Orla Tessa already runs OS v1.12. Install it again?"), answer == wxID_YES);
  }
  ASSERT_EQ(wxtest::Dialogs().shown.size(), 2u);
  const auto& box = wxtest::Dialogs().shown[0];
  EXPECT_EQ(box.message, "Your Orla Tessa already runs OS v1.12. Install it again?");
  EXPECT_EQ(box.caption, "Orla Update Tool");
  EXPECT_TRUE(box.style & wxYES_NO);
  EXPECT_TRUE(box.style & wxNO_DEFAULT);
}

} // namespace
