// Everything the window decides, without a toolkit: which text and colour
// each status code shows, the countdowns, the connection line, the language,
// when to flash, the settings and the report folder, the version and about
// texts. A view (the Qt MyForm on Linux and macOS, the Win32 window on
// Windows) builds the controls, draws what Show() gives it and forwards its
// clicks and the worker's progress reports here.
//
// Thread: the window thread only. Texts are UTF-8.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings.h"
#include "texts.h"
#include "worker.h"

namespace fr::app {

// The process's working folder, where "setting.ini" and the default report
// folder live. When it cannot be named (it has been removed since the
// program was started from it), "." still stands for it: reading the
// settings there fails and gives the defaults, and every write fails and is
// ignored, as for any settings file that cannot be used. Never throws.
std::filesystem::path WorkingDirectory();

// What the window shows; the view draws all of it on every Show().
struct Screen {
  std::string labelReport;    // caption of the folder line
  std::string aboutCaption;   // caption of the about button
  std::string toolTipOpen;    // tooltip of openOutputFolder
  std::string toolTipSelect;  // tooltip of setOuputFolder
  ColouredText connection;    // FSUIPC_con
  ColouredText status;        // duzoravStatus
  // The landing line under the status (dark blue); empty: hidden, as it is
  // until the first contact.
  std::string landing;
  std::string folder;    // outputFolderSel
  bool english = false;  // english checked (else francais)
  std::string version;   // the hidden version label, such as "V1.3"
  // Not empty while a flight is recorded: why the session should not end
  // now (Windows shows it when the pilot shuts down).
  std::string sessionEndReason;
  friend bool operator==(const Screen&, const Screen&) = default;
};

// The window and desktop services the presenter asks for; each view
// implements them with its toolkit or the platform's calls.
class WindowView {
 public:
  virtual ~WindowView() = default;
  // Draws every text and colour of screen.
  virtual void Show(const Screen& screen) = 0;
  // Flashes the taskbar button count times, intervalMs apart (0: the
  // system's cursor blink rate).
  virtual void Flash(int count, int intervalMs) = 0;
  // The modal folder dialog starting at start; the confirmed folder, or
  // nothing when the user cancels.
  [[nodiscard]] virtual std::optional<std::string> ChooseFolder(std::string_view description,
                                                                const std::string& start) = 0;
  // Opens folder in the file manager; returns at once, result not examined.
  virtual void OpenFolder(const std::string& folder) = 0;
  // The modal about box (OK button, information icon).
  virtual void ShowAbout(const std::string& title, const std::string& text) = 0;
};

// Host services outside the window, one implementation per platform.
class HostServices {
 public:
  virtual ~HostServices() = default;
  // Creates folder with any missing parents; false when it cannot.
  virtual bool CreateFolder(const std::string& folder) = 0;
  // The decimal separator of the user's regional settings; empty: the
  // recording loop keeps asking the C locale, as it does without a window.
  [[nodiscard]] virtual std::string DecimalSeparator() = 0;
  // True when a file can be created in folder (tried with a temporary file
  // that is removed at once).
  [[nodiscard]] virtual bool CanWriteIn(const std::filesystem::path& /*folder*/) { return true; }
  // The user's temporary folder, where a program started from inside a zip
  // runs (Windows); none elsewhere.
  [[nodiscard]] virtual std::optional<std::filesystem::path> TemporaryFolder() {
    return std::nullopt;
  }
  // The per-user data folder "Ventora Duzorav" (not created here); none when
  // it cannot be named.
  [[nodiscard]] virtual std::optional<std::filesystem::path> PerUserFolder() {
    return std::nullopt;
  }
};

// The platform's host services (host_services_posix.cpp or
// host_services_win32.cpp, chosen by the build).
[[nodiscard]] std::unique_ptr<HostServices> MakeHostServices();

// What a second start tells the pilot (title and text of a message box),
// in the language saved in the settings kept in settingsFolder.
struct SecondStartMessage {
  std::string title;
  std::string text;
};
[[nodiscard]] SecondStartMessage SecondStart(const std::filesystem::path& settingsFolder);

// The credit line of the about box.
inline constexpr std::string_view kCredit =
    "the Ventora Duzorav team, for the pilots of the Ventora virtual-aviation community";

class MyFormPresenter {
 public:
  // workingDirectory holds "setting.ini" and the default "reports" folder;
  // worker null: the window alone (no recording loop).
  MyFormPresenter(WindowView& view, HostServices& host,
                  const std::filesystem::path& workingDirectory, std::unique_ptr<Worker> worker);
  // Cancels the worker and returns without waiting out the loop.
  ~MyFormPresenter();
  MyFormPresenter(const MyFormPresenter&) = delete;
  MyFormPresenter& operator=(const MyFormPresenter&) = delete;

  // The window's construction after its controls exist: the version text,
  // the settings (a saved English selection runs its handler, which writes
  // it back), the texts, the report folder created when missing, and the
  // worker started with sink, in that order.
  void Start(std::string_view productVersion, std::shared_ptr<ProgressSink> sink);

  // The settings and the default report folder are kept in folder because
  // the working folder cannot keep them: said once, before the welcome
  // text, until the first other status. Call before Start.
  void TellFilesKeptIn(std::string folder) { filesKeptIn_ = std::move(folder); }

  // One progress report: a non-zero code becomes iMsgSel (except 41-45,
  // why an unfinished flight was not resumed, kept aside and told before the
  // status until recording starts), a family iConnSel; while iMsgSel is 10 or 100 every report
  // flashes the taskbar; then every text is redrawn.
  void FSUIPCread_ProgressChanged(int32_t code, std::optional<int32_t> family);
  // The landing as the loop last measured it: the landing line shows it
  // (hidden while summary.contacts is 0). Only that line is redrawn: the
  // status, the connection line and the taskbar are left as they are.
  void FSUIPCread_LandingChanged(const landing::LandingSummary& summary);
  // Works out every language-dependent text, the connection line and the
  // status text and shows them. A code the loop never sends keeps the
  // status text as last drawn.
  void language_HMI();

  void setOuputFolder_Click();
  void openOutputFolder_Click();
  void about_Click();
  // A language button became checked (checked true) or lost its check;
  // selecting the language already selected does nothing.
  void english_CheckedChanged(bool checked);
  void francais_CheckedChanged(bool checked);

  // Cancels the worker and waits at most bound for the loop to end.
  [[nodiscard]] bool StopWorker(std::chrono::milliseconds bound);

  [[nodiscard]] int32_t iLanguage() const { return iLanguage_; }
  [[nodiscard]] int32_t iMsgSel() const;
  [[nodiscard]] int32_t iConnSel() const;
  [[nodiscard]] const std::string& VersionText() const { return screen_.version; }
  [[nodiscard]] const std::string& ReportFolder() const { return screen_.folder; }
  [[nodiscard]] std::string AboutTitle() const;
  [[nodiscard]] std::string AboutText() const;
  // What was shown last.
  [[nodiscard]] const Screen& Current() const { return screen_; }

 private:
  void SelectLanguage(bool english);
  void SetFolder(std::string folder);

  WindowView& view_;
  HostServices& host_;
  Settings settings_;
  std::unique_ptr<Worker> worker_;
  int32_t iLanguage_ = 0;
  int32_t localMsgSel_ = kStatusWelcome;  // used when there is no worker
  int32_t localConnSel_ = 0;
  // Why the unfinished flight found at the start was not resumed (41-45),
  // told until recording starts; 0 none.
  int32_t resumeRefusal_ = 0;
  // The per-user folder to tell about while the welcome text shows; empty
  // once told or when there is none.
  std::string filesKeptIn_;
  landing::LandingSummary landing_;  // the latest from the loop
  Screen screen_;
};

}  // namespace fr::app
