// The Win32 window under Wine: real controls, driven by the presenter and
// by posted progress messages as the worker sends them; the test reads the
// controls back with the window API.
#include "win32_form.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_worker.h"
#include "report/wide_text.h"
#include "simlink/link_access.h"
#include "temp_dir.h"

namespace fr::app {
namespace {

using report::NarrowUtf16;
using report::WidenUtf8;
using testing_support::FakeWorker;
using testing_support::FakeWorkerState;
using testing_support::TempDir;

void Pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

std::string Text(HWND control) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return NarrowUtf16(text);
}

class Win32FormTest : public ::testing::Test {
 protected:
  std::unique_ptr<Win32Form> Make(UINT dpi = 96) {
    Win32FormOptions options;
    options.workingDirectory = dir.path();
    options.productVersion = "1.3.0.0";
    options.worker = std::make_unique<FakeWorker>(state);
    options.dpi = dpi;
    options.flash = [this](int count, int interval) {
      flashes.push_back({count, interval, state->iMsgSel.load()});
    };
    options.chooseFolder = [this](std::string_view description, const std::string& start) {
      dialogDescription = std::string(description);
      dialogStart = start;
      return chosen;
    };
    options.openFolder = [this](const std::string& folder) { opened.push_back(folder); };
    options.showAbout = [this](const std::string& title, const std::string& text) {
      about.emplace_back(title, text);
    };
    auto form = std::make_unique<Win32Form>(std::move(options));
    ShowWindow(form->Handle(), SW_SHOWNOACTIVATE);
    Pump();
    return form;
  }
  HWND Find(const Win32Form& form, const char* name) {
    HWND control = form.Control(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  // The text colour the window gives a control when it paints.
  COLORREF TextColour(const Win32Form& form, const char* name) {
    HDC dc = CreateCompatibleDC(nullptr);
    SendMessageW(form.Handle(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(form.Control(name)));
    const COLORREF colour = GetTextColor(dc);
    DeleteDC(dc);
    return colour;
  }
  std::string ToolTip(const Win32Form& form, const char* name) {
    HWND tip = nullptr;
    // The tooltip window is the form's only owned popup of its class.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM found) -> BOOL {
          wchar_t kind[64] = {};
          GetClassNameW(window, kind, 64);
          if (std::wstring(kind) == TOOLTIPS_CLASSW) {
            *reinterpret_cast<HWND*>(found) = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&tip));
    wchar_t text[128] = {};
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = form.Control("panelReport");
    tool.uId = reinterpret_cast<UINT_PTR>(form.Control(name));
    tool.lpszText = text;
    SendMessageW(tip, TTM_GETTEXTW, 128, reinterpret_cast<LPARAM>(&tool));
    return NarrowUtf16(text);
  }

  struct Flash {
    int count;
    int interval;
    int32_t statusAtFlash;
  };
  TempDir dir;
  std::shared_ptr<FakeWorkerState> state = std::make_shared<FakeWorkerState>();
  std::vector<Flash> flashes;
  std::optional<std::string> chosen;
  std::string dialogDescription;
  std::string dialogStart;
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, std::string>> about;
};

TEST_F(Win32FormTest, ConstructionDrawsTheWelcomeInFrench) {
  auto form = Make();
  EXPECT_EQ(Text(form->Handle()), "Ventora Duzorav");
  EXPECT_EQ(Text(Find(*form, "duzoravStatus")),
            "Veuillez d\xC3\xA9marrer votre simulateur et lancer le vol.");
  EXPECT_EQ(Text(Find(*form, "FSUIPC_con")), "Non connect\xC3\xA9 au simu");
  EXPECT_EQ(Text(Find(*form, "labelReport")), "Dossier du rapport");
  EXPECT_EQ(Text(Find(*form, "about")), "\xC3\x80 propos");
  EXPECT_EQ(Text(Find(*form, "francais")),
            "Fran\xC3\xA7"
            "ais");
  EXPECT_EQ(SendMessageW(Find(*form, "francais"), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(Find(*form, "english"), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(Text(Find(*form, "version")), "V1.3");
  EXPECT_FALSE(IsWindowVisible(Find(*form, "version")));
  const std::string folder = PathText(dir.path()) + "\\reports\\";
  EXPECT_EQ(Text(Find(*form, "outputFolderSel")), folder);
  EXPECT_TRUE(std::filesystem::is_directory(PathFromText(folder)));
  EXPECT_EQ(ToolTip(*form, "openOutputFolder"), "Ouvrir le dossier");
  EXPECT_EQ(ToolTip(*form, "setOuputFolder"), "S\xC3\xA9lectionner un dossier");
  EXPECT_EQ(TextColour(*form, "duzoravStatus"), RGB(13, 44, 153));
  EXPECT_EQ(TextColour(*form, "FSUIPC_con"), RGB(233, 52, 52));
  EXPECT_EQ(TextColour(*form, "labelReport"), RGB(13, 44, 153));
  EXPECT_EQ(TextColour(*form, "version"), RGB(215, 215, 220));
  EXPECT_EQ(state->starts, 1);
  EXPECT_EQ(state->reportFolder, folder);
  const LONG_PTR style = GetWindowLongPtrW(form->Handle(), GWL_STYLE);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
  EXPECT_NE(style & WS_MINIMIZEBOX, 0);
}

TEST_F(Win32FormTest, ControlsAtTheirPlacesScaledForTheDpi) {
  struct Place {
    const char* name;
    int x, y, width, height;
  };
  const Place places[] = {
      {"duzoravStatus", 2, 2, 278, 65},    {"landingLine", 5, 68, 275, 34},
      {"panelReport", 2, 107, 285, 47},    {"outputFolderSel", 3, 20, 215, 25},
      {"setOuputFolder", 224, 20, 25, 25}, {"openOutputFolder", 253, 20, 25, 25},
      {"panelLangue", 2, 157, 282, 33},    {"version", 266, 0, 16, 33},
      {"panelConnect", 2, 192, 282, 33},   {"about", 3, 2, 75, 27},
      {"FSUIPC_con", 84, 0, 198, 33},
  };
  for (UINT dpi : {96u, 144u}) {
    SCOPED_TRACE(dpi);
    auto form = Make(dpi);
    const double sx = form->ScaleX();
    const double sy = form->ScaleY();
    EXPECT_GE(sx, dpi / 96.0);
    EXPECT_GE(sy, dpi / 96.0);
    RECT client{};
    GetClientRect(form->Handle(), &client);
    EXPECT_EQ(client.right, std::lround(284 * sx));
    EXPECT_EQ(client.bottom, std::lround(227 * sy));
    for (const Place& p : places) {
      SCOPED_TRACE(p.name);
      const RECT rect = form->PlaceOf(p.name);
      EXPECT_EQ(rect.left, std::lround(p.x * sx));
      EXPECT_EQ(rect.top, std::lround(p.y * sy));
      EXPECT_EQ(rect.right, std::lround((p.x + p.width) * sx));
      EXPECT_EQ(rect.bottom, std::lround((p.y + p.height) * sy));
    }
    // The language buttons and the caption size themselves to their text,
    // at their places.
    for (const char* name : {"francais", "english", "labelReport"}) {
      const RECT rect = form->PlaceOf(name);
      EXPECT_GT(rect.right - rect.left, 20) << name;
    }
    EXPECT_EQ(form->PlaceOf("english").left, std::lround(76 * sx));
    // Fonts follow the DPI: 9 points.
    LOGFONTW font{};
    GetObjectW(
        reinterpret_cast<HFONT>(SendMessageW(Find(*form, "duzoravStatus"), WM_GETFONT, 0, 0)),
        sizeof(font), &font);
    EXPECT_EQ(font.lfHeight, -std::lround(9.0 * dpi / 72.0));
    EXPECT_EQ(std::wstring(font.lfFaceName), Win32Form::FontFamily());
  }
}

TEST_F(Win32FormTest, TabOrderFollowsTheLayout) {
  auto form = Make();
  const std::vector<std::string> expected = {
      "openOutputFolder", "outputFolderSel", "setOuputFolder",
      "duzoravStatus",    "about",           "francais"};
  std::vector<std::string> order;
  HWND control = GetNextDlgTabItem(form->Handle(), nullptr, FALSE);
  for (std::size_t i = 0; i < expected.size() && control != nullptr; ++i) {
    for (const char* name : {"openOutputFolder", "outputFolderSel", "setOuputFolder",
                             "duzoravStatus", "about", "francais", "english"}) {
      if (form->Control(name) == control) order.push_back(name);
    }
    control = GetNextDlgTabItem(form->Handle(), control, FALSE);
  }
  EXPECT_EQ(order, expected);
}

TEST_F(Win32FormTest, PostedReportsReachTheControlsInOrder) {
  auto form = Make();
  state->fsVersion = 8;
  state->iCntQuit = 3;
  std::shared_ptr<ProgressSink> sink = state->sink;
  ASSERT_NE(sink, nullptr);
  constexpr int kRounds = 100;
  std::thread loop([sink] {
    for (int i = 0; i < kRounds; ++i) {
      sink->ReportProgress(10, 1);
      sink->ReportProgress(20);
      sink->ReportProgress(100);
      sink->ReportProgress(9);
    }
    sink->ReportProgress(0, 1);
  });
  loop.join();  // the sink never waited for the window
  EXPECT_EQ(state->iMsgSel, 255);
  Pump();
  ASSERT_EQ(flashes.size(), 2u * kRounds);
  for (std::size_t i = 0; i < flashes.size(); ++i) {
    ASSERT_EQ(flashes[i].statusAtFlash, i % 2 == 0 ? 10 : 100) << i;
    ASSERT_EQ(flashes[i].count, 5);
    ASSERT_EQ(flashes[i].interval, 0);
  }
  EXPECT_EQ(Text(Find(*form, "duzoravStatus")),
            "L'enregistrement va d\xC3\xA9marrer automatiquement au d\xC3\xA9"
            "collage.");
  EXPECT_EQ(Text(Find(*form, "FSUIPC_con")), "Connect\xC3\xA9 \xC3\xA0 FSX");
  EXPECT_EQ(TextColour(*form, "FSUIPC_con"), RGB(46, 198, 98));

  sink->ReportProgress(100);
  Pump();
  EXPECT_EQ(Text(Find(*form, "duzoravStatus")),
            "Rapport g\xC3\xA9n\xC3\xA9r\xC3\xA9. Le programme se fermera automatiquement dans 57 "
            "seconde(s).");
  EXPECT_EQ(TextColour(*form, "duzoravStatus"), RGB(46, 198, 98));
  sink->ReportProgress(98, 0);
  Pump();
  EXPECT_EQ(TextColour(*form, "duzoravStatus"), RGB(233, 52, 52));
  EXPECT_EQ(Text(Find(*form, "FSUIPC_con")), "Non connect\xC3\xA9 au simu");
}

landing::LandingSummary Landing(int32_t contacts, double rate, std::optional<double> g,
                                int32_t bounces, std::string grade) {
  landing::LandingSummary summary;
  summary.contacts = contacts;
  summary.rateFpm = rate;
  summary.gMax = g;
  summary.bounces = bounces;
  summary.grade = std::move(grade);
  return summary;
}

// The landing line: hidden until the first contact, then under the status
// in dark blue, whole (wrapped within its place) in both languages at 96 and
// 144 DPI, the longest status text still shown whole above it.
TEST_F(Win32FormTest, LandingLineIsShownWholeUnderTheStatus) {
  const landing::LandingSummary longest = Landing(3, -1234.0, 2.65, 2, "F");
  for (const UINT dpi : {96u, 144u}) {
    auto form = Make(dpi);
    HWND line = Find(*form, "landingLine");
    EXPECT_FALSE(IsWindowVisible(line));
    state->sink->ReportLanding(Landing(0, 0.0, std::nullopt, 0, ""));
    Pump();
    EXPECT_FALSE(IsWindowVisible(line));
    for (const bool english : {false, true}) {
      SCOPED_TRACE(std::string(english ? "en " : "fr ") + std::to_string(dpi));
      // The language is saved in the folder the next DPI's window reads.
      if (english) {
        form->Presenter().english_CheckedChanged(true);
      } else {
        form->Presenter().francais_CheckedChanged(true);
      }
      state->sink->ReportProgress(98, 0);  // the longest status after a contact
      state->sink->ReportLanding(longest);
      Pump();
      EXPECT_TRUE(IsWindowVisible(line));
      EXPECT_EQ(Text(line), LandingLine(english ? 1 : 0, longest));
      EXPECT_EQ(TextColour(*form, "landingLine"), RGB(13, 44, 153));
      EXPECT_TRUE(form->LandingFits());
      const RECT place = form->PlaceOf("landingLine");
      EXPECT_GE(place.top, form->PlaceOf("duzoravStatus").bottom);
      EXPECT_LE(place.bottom, form->PlaceOf("panelReport").top);
      // The status box keeps its text reachable (a scroll bar when needed).
      HWND box = Find(*form, "duzoravStatus");
      EXPECT_TRUE(form->StatusFits() || (GetWindowLongPtrW(box, GWL_STYLE) & WS_VSCROLL) != 0);
    }
  }
}

// A landing report waits in the sink behind the progress messages posted
// before it: each is applied after them, before the ones posted after it.
TEST_F(Win32FormTest, LandingReportsKeepTheirPlaceAmongTheProgressReports) {
  std::vector<std::string> linesAtFlash;
  auto form = Make();
  HWND line = Find(*form, "landingLine");
  flashes.clear();
  std::shared_ptr<ProgressSink> sink = state->sink;
  constexpr int kRounds = 50;
  std::thread loop([sink] {
    for (int i = 1; i <= kRounds; ++i) {
      sink->ReportProgress(10, 1);
      sink->ReportLanding(Landing(1, -i, std::nullopt, 0, ""));
      sink->ReportProgress(100);
    }
  });
  loop.join();
  EXPECT_EQ(Text(line), "");  // all queued
  // Each flash happens while its report is applied: read the line then.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    const std::size_t before = flashes.size();
    TranslateMessage(&message);
    DispatchMessageW(&message);
    if (flashes.size() > before) linesAtFlash.push_back(Text(line));
  }
  ASSERT_EQ(linesAtFlash.size(), 2u * kRounds);
  for (int i = 1; i <= kRounds; ++i) {
    SCOPED_TRACE(i);
    const std::string previous =
        i == 1 ? std::string() : LandingLine(0, Landing(1, -(i - 1), std::nullopt, 0, ""));
    EXPECT_EQ(linesAtFlash[2 * (i - 1)], previous);
    EXPECT_EQ(linesAtFlash[2 * (i - 1) + 1], LandingLine(0, Landing(1, -i, std::nullopt, 0, "")));
  }
}

TEST_F(Win32FormTest, ClicksReachThePresenter) {
  auto form = Make();
  state->iCntLanded = 15;
  state->sink->ReportProgress(20, 2);
  Pump();
  SendMessageW(Find(*form, "english"), BM_CLICK, 0, 0);
  Pump();
  EXPECT_EQ(form->Presenter().iLanguage(), 1);
  EXPECT_EQ(SendMessageW(Find(*form, "english"), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(Find(*form, "francais"), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(Text(Find(*form, "duzoravStatus")), "Record will stop automatically in 45 second(s).");
  EXPECT_EQ(Text(Find(*form, "FSUIPC_con")), "Connected to X-Plane");
  EXPECT_EQ(Text(Find(*form, "labelReport")), "Report folder");
  EXPECT_EQ(Text(Find(*form, "about")), "About");
  EXPECT_EQ(ToolTip(*form, "openOutputFolder"), "Open folder");
  EXPECT_EQ(ToolTip(*form, "setOuputFolder"), "Select folder");
  EXPECT_FALSE(Settings(dir.path()).Load().folder.empty());
  EXPECT_TRUE(Settings(dir.path()).Load().english);

  const std::string start = Text(Find(*form, "outputFolderSel"));
  chosen = std::nullopt;  // cancelled
  SendMessageW(Find(*form, "setOuputFolder"), BM_CLICK, 0, 0);
  EXPECT_EQ(dialogDescription, "Select directory to store files to");
  EXPECT_EQ(dialogStart, start);
  EXPECT_EQ(Text(Find(*form, "outputFolderSel")), start);

  const std::string folder = "C:\\Users\\\xC3\x89lodie\\Documents\\Vols \xE2\x9C\x88";
  chosen = folder;
  SendMessageW(Find(*form, "setOuputFolder"), BM_CLICK, 0, 0);
  EXPECT_EQ(Text(Find(*form, "outputFolderSel")), folder);
  EXPECT_EQ(state->reportFolder, folder);
  EXPECT_EQ(Settings(dir.path()).Load().folder, folder);

  SendMessageW(Find(*form, "openOutputFolder"), BM_CLICK, 0, 0);
  EXPECT_EQ(opened, std::vector<std::string>{folder});
  SendMessageW(Find(*form, "about"), BM_CLICK, 0, 0);
  ASSERT_EQ(about.size(), 1u);
  EXPECT_EQ(about[0].first, "About");
  EXPECT_EQ(about[0].second.substr(0, about[0].second.find('\n')), "Ventora Duzorav V1.3");
}

TEST_F(Win32FormTest, ClosingEndsTheMessageLoopAndLaterReportsGoNowhere) {
  auto form = Make();
  std::shared_ptr<ProgressSink> sink = state->sink;
  SendMessageW(form->Handle(), WM_CLOSE, 0, 0);
  MSG message{};
  BOOL got = 0;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) DispatchMessageW(&message);
  EXPECT_EQ(got, 0);  // WM_QUIT
  form.reset();
  EXPECT_TRUE(state->cancelled);
  sink->ReportProgress(10, 1);
  sink->RequestExit();
  Pump();
  EXPECT_EQ(state->iMsgSel, 255);
  EXPECT_TRUE(flashes.empty());
}

}  // namespace
}  // namespace fr::app

namespace fr::app {
namespace {

// Every status text, the longest ones put together included, is shown whole
// in both languages at 96 and 144 DPI: it fits the box, or the box has a
// vertical scroll bar that reaches its last line. The bar is only there when
// it is needed.
TEST_F(Win32FormTest, EveryStatusTextIsShownWhole) {
  struct Case {
    const char* name;
    std::vector<int32_t> reports;  // in order; 0 only redraws
    bool accessDenied = false;
  };
  const std::vector<Case> cases = {
      {"welcome", {255}},
      {"check options", {8}},
      {"pending start", {9}},
      {"recording", {10}},
      {"resuming", {12}},
      {"landed", {20}},
      {"report retry", {97}},
      {"link lost", {98}},
      {"crash", {99}},
      {"report written", {100}},
      {"resume refused, check options", {45, 8}},
      {"resume refused, pending start", {44, 9}},
      {"access denied", {255}, true},
  };
  int mostLines = 0;
  for (const UINT dpi : {96u, 144u}) {
    for (const bool english : {false, true}) {
      auto form = Make(dpi);
      if (english) form->Presenter().english_CheckedChanged(true);
      HWND box = Find(*form, "duzoravStatus");
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (english ? " en " : " fr ") + std::to_string(dpi));
        simlink::detail::RecordSendAccess(c.accessDenied);
        for (const int32_t code : c.reports) form->Presenter().FSUIPCread_ProgressChanged(code, 0);
        Pump();
        const auto lines = static_cast<int>(SendMessageW(box, EM_GETLINECOUNT, 0, 0));
        mostLines = std::max(mostLines, lines);
        const bool bar = (GetWindowLongPtrW(box, GWL_STYLE) & WS_VSCROLL) != 0;
        if (form->StatusFits()) {
          EXPECT_FALSE(bar) << lines << " lines";
          continue;
        }
        ASSERT_TRUE(bar) << lines << " lines";
        SendMessageW(box, WM_VSCROLL, SB_BOTTOM, 0);
        RECT area{};
        SendMessageW(box, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
        const int first = static_cast<int>(SendMessageW(box, EM_GETFIRSTVISIBLELINE, 0, 0));
        // The last line's top is inside the box once scrolled down.
        const LRESULT last = SendMessageW(box, EM_POSFROMCHAR,
                                          static_cast<WPARAM>(GetWindowTextLengthW(box) - 1), 0);
        EXPECT_GT(first, 0);
        EXPECT_LT(static_cast<short>(HIWORD(last)), area.bottom);
      }
      simlink::detail::RecordSendAccess(false);
    }
  }
  RecordProperty("most_status_lines", mostLines);
}

}  // namespace
}  // namespace fr::app

namespace fr::app {
namespace {

// While a flight is recorded the window asks Windows not to end the session
// now (with a reason in the pilot's language); before and after, it never
// holds the session up.
// A 32-bit top-down bitmap in a memory DC, filled with magenta so that
// whatever a painter leaves untouched shows.
class PixelCanvas {
 public:
  PixelCanvas(int width, int height) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    old_ = SelectObject(dc_, bitmap_);
    const RECT all{0, 0, width, height};
    HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
    FillRect(dc_, &all, magenta);
    DeleteObject(magenta);
  }
  ~PixelCanvas() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  PixelCanvas(const PixelCanvas&) = delete;
  PixelCanvas& operator=(const PixelCanvas&) = delete;

  HDC Dc() const { return dc_; }
  struct Summary {
    int magenta = 0;       // pixels nothing painted
    int nonWhiteLeft = 0;  // painted pixels other than white in the glyph's room
    Rgb darkestRight;      // the darkest pixel right of the glyph (the text)
  };
  // The glyph's room: the first `left` columns.
  Summary Summarise(int left) const {
    GdiFlush();
    Summary summary;
    int darkest = 3 * 255 + 1;
    const auto* pixels = static_cast<const uint32_t*>(bits_);
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const uint32_t pixel = pixels[y * width_ + x];
        const Rgb rgb{static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
                      static_cast<int>(pixel & 0xFF)};
        if (rgb.r == 255 && rgb.g == 0 && rgb.b == 255) {
          ++summary.magenta;
        } else if (x < left) {
          if (rgb.r + rgb.g + rgb.b < 3 * 255) ++summary.nonWhiteLeft;
        } else if (rgb.r + rgb.g + rgb.b < darkest) {
          darkest = rgb.r + rgb.g + rgb.b;
          summary.darkestRight = rgb;
        }
      }
    }
    return summary;
  }

 private:
  int width_;
  int height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  void* bits_ = nullptr;
};

int Distance(const Rgb& a, const Rgb& b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// Under a visual style Windows draws a radio button's text in the style's
// colour, whatever WM_CTLCOLORSTATIC says; the window draws its two radio
// buttons itself when comctl32 asks through NM_CUSTOMDRAW (the style's
// glyph, then the text in dark blue). Wine 8 draws with its "light" style
// (a theme handle on every button) and asks through NM_CUSTOMDRAW too, but
// its own drawing takes WM_CTLCOLORSTATIC's colour, so the painted button
// alone cannot tell the custom drawing from the default one: the test sends
// the pre-paint notice as comctl32 does and checks what the handler paints
// (glyph, white ground, dark blue text), then checks what the button itself
// paints (WM_PRINTCLIENT, the path of WM_PAINT).
TEST_F(Win32FormTest, ThemedRadioButtonsKeepTheirColour) {
  auto form = Make();
  for (const char* name : {"francais", "english"}) {
    SCOPED_TRACE(name);
    HWND radio = Find(*form, name);
    if (GetWindowTheme(radio) == nullptr) GTEST_SKIP() << "no visual style is active";
    RECT client{};
    GetClientRect(radio, &client);
    ASSERT_GT(client.right, 2 * client.bottom);
    // The glyph's columns, as the style sizes it.
    SIZE glyph{13, 13};
    GetThemePartSize(GetWindowTheme(radio), nullptr, BP_RADIOBUTTON, RBS_CHECKEDNORMAL, nullptr,
                     TS_DRAW, &glyph);
    const int glyphRoom = glyph.cx;

    PixelCanvas drawn(client.right, client.bottom);
    NMCUSTOMDRAW draw{};
    draw.hdr.hwndFrom = radio;
    draw.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(radio));
    draw.hdr.code = NM_CUSTOMDRAW;
    draw.dwDrawStage = CDDS_PREPAINT;
    draw.hdc = drawn.Dc();
    draw.rc = client;
    EXPECT_EQ(
        SendMessageW(form->Handle(), WM_NOTIFY, draw.hdr.idFrom, reinterpret_cast<LPARAM>(&draw)),
        CDRF_SKIPDEFAULT);
    const PixelCanvas::Summary custom = drawn.Summarise(glyphRoom);
    EXPECT_EQ(custom.magenta, 0) << "the custom drawing leaves part of the button unpainted";
    EXPECT_GT(custom.nonWhiteLeft, 10) << "no radio glyph";
    EXPECT_LE(Distance(custom.darkestRight, kDarkBlue), 30)
        << "text " << custom.darkestRight.r << "," << custom.darkestRight.g << ","
        << custom.darkestRight.b;

    PixelCanvas painted(client.right, client.bottom);
    SendMessageW(radio, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(painted.Dc()),
                 PRF_CLIENT | PRF_ERASEBKGND);
    const PixelCanvas::Summary shown = painted.Summarise(glyphRoom);
    EXPECT_EQ(shown.magenta, 0);
    EXPECT_LE(Distance(shown.darkestRight, kDarkBlue), 30)
        << "text " << shown.darkestRight.r << "," << shown.darkestRight.g << ","
        << shown.darkestRight.b;
  }
}

TEST_F(Win32FormTest, SessionEndIsHeldOnlyWhileAFlightIsRecorded) {
  auto form = Make();
  auto answer = [&] {
    DWORD_PTR result = 99;
    SendMessageTimeoutW(form->Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 2000,
                        &result);
    return result;
  };
  EXPECT_EQ(answer(), static_cast<DWORD_PTR>(TRUE));
  struct Step {
    int32_t code;
    bool held;
  };
  for (const Step step : {Step{9, false}, Step{10, true}, Step{20, true}, Step{98, true},
                          Step{11, true}, Step{97, true}, Step{100, false}}) {
    SCOPED_TRACE(step.code);
    form->Presenter().FSUIPCread_ProgressChanged(step.code, 1);
    EXPECT_EQ(answer(), static_cast<DWORD_PTR>(step.held ? FALSE : TRUE));
    EXPECT_EQ(form->Presenter().Current().sessionEndReason.empty(), !step.held);
  }
  form->Presenter().FSUIPCread_ProgressChanged(10, 1);
  EXPECT_EQ(form->Presenter().Current().sessionEndReason, std::string(pFlightInProgress[0]));
}

}  // namespace
}  // namespace fr::app
