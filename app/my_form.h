// MyForm: the program's one small fixed-size window. It shows the status
// text and the connection line, holds the report folder and the language,
// and owns the background worker FSUIPCread that runs the recording loop.
//
// Thread: the window thread only, except where a comment says otherwise.
#pragma once

#include <QSizeF>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "settings.h"
#include "worker.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace fr::app {

class QueuedProgressSink;

struct MyFormOptions {
  // Where "setting.ini" lives and the default report folder is made;
  // empty: the process's current working directory.
  std::filesystem::path workingDirectory;
  // The program's product version a.b.c.d.
  std::string productVersion;
  // The recording loop's worker; null: no loop (the window alone).
  std::unique_ptr<Worker> worker;
  // The folder dialog: returns the confirmed folder, or nothing on cancel.
  // Null: QFileDialog::getExistingDirectory.
  std::function<std::optional<QString>(QWidget* parent, const QString& caption,
                                       const QString& start)>
      chooseFolder;
  // Replaces the platform's taskbar flash when set.
  std::function<void(int count, int intervalMs)> flash;
  // Replaces the platform's way of opening a folder when set.
  std::function<void(const QString& folder)> openFolder;
  // The font unit the layout is scaled against (6 x 13 at scale 1);
  // empty: measured from the application's font.
  std::optional<QSizeF> fontUnit;
};

class MyForm : public QWidget {
  Q_OBJECT

 public:
  // Builds the controls, works out the version text, loads the settings,
  // draws the texts, creates the report folder when missing and starts the
  // worker, in that order.
  explicit MyForm(MyFormOptions options);
  // Asks the worker to cancel and returns without waiting out the loop.
  ~MyForm() override;

  // Applies one progress report: a non-zero code becomes iMsgSel, a family
  // becomes iConnSel; on 10 and 100 the taskbar flashes; texts redrawn.
  void FSUIPCread_ProgressChanged(int code, std::optional<int> family);
  // Redraws every language-dependent text, the connection line and the
  // status text.
  void language_HMI();
  // Flashes the taskbar button count times, intervalMs apart (0: the
  // system's cursor blink rate).
  void flash_tray_icon(int count, int intervalMs);

  void setOuputFolder_Click();
  void openOutputFolder_Click();
  void about_Click();
  void english_CheckedChanged(bool checked);
  void francais_CheckedChanged(bool checked);

  // Cancels the worker and waits at most bound for the loop to end.
  // True when it ended; false when it is still blocked somewhere.
  [[nodiscard]] bool StopWorker(std::chrono::milliseconds bound);

  [[nodiscard]] int32_t iLanguage() const { return iLanguage_; }
  [[nodiscard]] int32_t iMsgSel() const;
  [[nodiscard]] int32_t iConnSel() const;
  // The hidden version label's text, such as "V1.3".
  [[nodiscard]] QString VersionText() const;
  // The report folder (the dialog's selected path).
  [[nodiscard]] QString ReportFolder() const { return selectedPath_; }
  [[nodiscard]] QString AboutTitle() const;
  [[nodiscard]] QString AboutText() const;
  // The layout's scale against the 6 x 13 unit.
  [[nodiscard]] double ScaleX() const { return scaleX_; }
  [[nodiscard]] double ScaleY() const { return scaleY_; }

  // The font family of every control: "Poppins" when bundled, otherwise
  // the system's sans-serif font.
  [[nodiscard]] static QString FontFamily();

 private:
  void CreateControls();
  QRect Scaled(int x, int y, int width, int height) const;
  void SetFolder(const QString& folder);

  MyFormOptions options_;
  Settings settings_;
  std::unique_ptr<Worker> worker_;
  std::shared_ptr<QueuedProgressSink> sink_;
  int32_t iLanguage_ = 0;
  // Used when there is no worker.
  int32_t localMsgSel_ = 255;
  int32_t localConnSel_ = 0;
  double scaleX_ = 1.0;
  double scaleY_ = 1.0;
  QString selectedPath_;  // reportOutputFolder's selected path

  QPlainTextEdit* duzoravStatus = nullptr;
  QWidget* panelReport = nullptr;
  QLabel* labelReport = nullptr;
  QLineEdit* outputFolderSel = nullptr;
  QPushButton* setOuputFolder = nullptr;
  QPushButton* openOutputFolder = nullptr;
  QWidget* panelLangue = nullptr;
  QRadioButton* francais = nullptr;
  QRadioButton* english = nullptr;
  QLabel* version = nullptr;
  QWidget* panelConnect = nullptr;
  QPushButton* about = nullptr;
  QLabel* FSUIPC_con = nullptr;
};

// The worker's progress sink: posts every report to the window's event
// queue (in order) and returns at once. Detach() is called by the window
// before it goes; later reports are dropped.
class QueuedProgressSink final : public ProgressSink {
 public:
  explicit QueuedProgressSink(MyForm* form) : form_(form) {}
  // Any thread.
  void ReportProgress(int32_t code) override;
  void ReportProgress(int32_t code, int32_t family) override;
  void RequestExit() override;
  // Window thread.
  void Detach();

 private:
  void Post(int32_t code, std::optional<int32_t> family);
  std::mutex mutex_;
  MyForm* form_;
};

}  // namespace fr::app
