// The window on Windows, drawn with user32, gdi32 and comctl32 (visual
// styles through the program's manifest). The window's logic is
// MyFormPresenter (presenter.h): this class builds the controls at the
// display's DPI, draws what the presenter shows and forwards the clicks and
// the worker's progress reports (posted window messages) to it.
//
// Thread: the thread that created the window, which runs its message loop
// and must be in a single-threaded COM apartment (the folder dialog).
#pragma once

#include <windows.h>
// NMCUSTOMDRAW.
#include <commctrl.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "presenter.h"
#include "worker.h"

namespace fr::app {

struct Win32FormOptions {
  // Where "setting.ini" lives and the default report folder is made;
  // empty: the process's current working directory.
  std::filesystem::path workingDirectory;
  // Not empty: workingDirectory is the per-user folder, used because the
  // process's working folder cannot keep the files; told once.
  std::string filesKeptIn;
  // The program's product version a.b.c.d.
  std::string productVersion;
  // The recording loop's worker; null: no loop (the window alone).
  std::unique_ptr<Worker> worker;
  // Replace the platform's folder dialog, taskbar flash, file manager and
  // about box when set (tests).
  std::function<std::optional<std::string>(std::string_view description, const std::string& start)>
      chooseFolder;
  std::function<void(int count, int intervalMs)> flash;
  std::function<void(const std::string& folder)> openFolder;
  std::function<void(const std::string& title, const std::string& text)> showAbout;
  // The window's DPI; 0: the DPI of the monitor the window is on.
  UINT dpi = 0;
};

// Progress reports and the exit request, posted by the worker's sink.
inline constexpr UINT kProgressMessage = WM_APP + 1;  // wParam code, lParam family
inline constexpr UINT kExitMessage = WM_APP + 2;
// A landing report: the summary waits in the sink, taken in the order sent.
inline constexpr UINT kLandingMessage = WM_APP + 3;

class Win32ProgressSink;

class Win32Form final : private WindowView {
 public:
  // Creates the window (hidden) and its controls, then lets the presenter
  // load the settings, draw the texts, create the report folder and start
  // the worker.
  explicit Win32Form(Win32FormOptions options);
  // Asks the worker to cancel, destroys the window; never waits out a loop.
  ~Win32Form() override;
  Win32Form(const Win32Form&) = delete;
  Win32Form& operator=(const Win32Form&) = delete;

  [[nodiscard]] HWND Handle() const { return window_; }
  // The message loop's keyboard filter, called for every message before it
  // is dispatched: Tab and Shift+Tab move through the controls, Enter and
  // Space press the focused button, Esc does nothing. True when the message
  // was handled here and must not be dispatched.
  bool TranslateKeys(MSG& message);
  // A control by its name ("duzoravStatus", "english", ...); null if none.
  [[nodiscard]] HWND Control(std::string_view name) const;
  [[nodiscard]] MyFormPresenter& Presenter() { return *presenter_; }
  // The layout's scale against the 6 x 13 unit (1 at 96 DPI with a font
  // unit of 6 x 13 or less).
  [[nodiscard]] double ScaleX() const { return scaleX_; }
  [[nodiscard]] double ScaleY() const { return scaleY_; }
  [[nodiscard]] UINT Dpi() const { return dpi_; }
  // True when the status box shows its whole text without scrolling; when
  // it cannot, the box has a vertical scroll bar.
  [[nodiscard]] bool StatusFits() const;
  // True when the landing line's text, wrapped at its width, fits its
  // height.
  [[nodiscard]] bool LandingFits() const;
  // A control's rectangle in its parent's client coordinates.
  [[nodiscard]] RECT PlaceOf(std::string_view name) const;

  // Cancels the worker and waits at most bound for the loop to end.
  [[nodiscard]] bool StopWorker(std::chrono::milliseconds bound) {
    return presenter_->StopWorker(bound);
  }

  // Runs when the session ends while the window lives (after
  // WM_ENDSESSION); the process is ended right after by the system.
  std::function<void()> onSessionEnd;

  // The font family of every control: "Poppins" when the program carries
  // it, otherwise the system's message font.
  [[nodiscard]] static std::wstring FontFamily();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Colour(HDC dc, HWND control);
  void CreateControls();
  void Layout(UINT dpi);
  void SetIcons(UINT dpi);
  void FitStatus();
  void DrawAbout(const DRAWITEMSTRUCT& item);
  LRESULT DrawRadio(const NMCUSTOMDRAW& draw);
  void Command(int id, int code);

  // WindowView
  void Show(const Screen& screen) override;
  void Flash(int count, int intervalMs) override;
  std::optional<std::string> ChooseFolder(std::string_view description,
                                          const std::string& start) override;
  void OpenFolder(const std::string& folder) override;
  void ShowAbout(const std::string& title, const std::string& text) override;

  Win32FormOptions options_;
  std::unique_ptr<HostServices> host_;
  std::unique_ptr<MyFormPresenter> presenter_;
  std::shared_ptr<Win32ProgressSink> sink_;
  HWND window_ = nullptr;
  HWND toolTip_ = nullptr;
  std::map<std::string, HWND, std::less<>> controls_;
  HFONT font9_ = nullptr;
  HFONT font825_ = nullptr;
  HFONT font975_ = nullptr;
  HBRUSH white_ = nullptr;
  HICON icon_ = nullptr;
  HICON smallIcon_ = nullptr;
  HICON chooseIcon_ = nullptr;
  HICON openIcon_ = nullptr;
  double scaleX_ = 1.0;
  double scaleY_ = 1.0;
  UINT dpi_ = 96;
  Screen shown_;
  bool statusFitted_ = false;
};

// The worker's sink: posts every report to the window's message queue (in
// order) and returns at once. Detach() is called before the window goes;
// later reports are dropped.
class Win32ProgressSink final : public ProgressSink {
 public:
  explicit Win32ProgressSink(HWND window) : window_(window) {}
  // Any thread.
  void ReportProgress(int32_t code) override;
  void ReportProgress(int32_t code, int32_t family) override;
  void ReportLanding(const landing::LandingSummary& summary) override;
  void RequestExit() override;
  // Window thread.
  void Detach();
  // Window thread: the oldest landing report not yet applied, if any (one
  // per kLandingMessage).
  [[nodiscard]] std::optional<landing::LandingSummary> TakeLanding();

 private:
  void Post(UINT message, WPARAM wParam, LPARAM lParam);
  std::mutex mutex_;
  HWND window_;
  std::deque<landing::LandingSummary> landings_;
};

// The family carried by a progress message's lParam, if any.
[[nodiscard]] std::optional<int32_t> FamilyOf(LPARAM lParam);

}  // namespace fr::app
