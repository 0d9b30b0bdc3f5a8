// MyForm: the program's one small fixed-size window, drawn with Qt (Linux,
// macOS). The window's logic is MyFormPresenter (presenter.h): this class
// builds the controls, draws what the presenter shows and forwards the
// clicks and the worker's progress reports to it.
//
// Thread: the window thread only, except where a comment says otherwise.
#pragma once

#include <QSizeF>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "presenter.h"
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
  // Not empty: workingDirectory is the per-user folder, used because the
  // process's working folder cannot keep the files; told once.
  std::string filesKeptIn;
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

class MyForm : public QWidget, private WindowView {
  Q_OBJECT

 public:
  // Builds the controls, then lets the presenter load the settings, draw
  // the texts, create the report folder and start the worker.
  explicit MyForm(MyFormOptions options);
  // Asks the worker to cancel and returns without waiting out the loop.
  ~MyForm() override;

  // The window's logic; clicks and progress reports go there.
  [[nodiscard]] MyFormPresenter& Presenter() { return *presenter_; }
  [[nodiscard]] const MyFormPresenter& Presenter() const { return *presenter_; }

  // Applies one progress report (forwarded to the presenter).
  void FSUIPCread_ProgressChanged(int code, std::optional<int> family) {
    presenter_->FSUIPCread_ProgressChanged(code, family);
  }

  // Applies one landing report (forwarded to the presenter).
  void FSUIPCread_LandingChanged(const landing::LandingSummary& summary) {
    presenter_->FSUIPCread_LandingChanged(summary);
  }

  // Applies the oldest report the worker's sink holds. The sink queues one
  // call of this per report, by name, so the queued call carries no data
  // of ours: the report itself crosses the threads behind the sink's mutex.
  Q_INVOKABLE void ApplyNextReport();

  // Cancels the worker and waits at most bound for the loop to end.
  // True when it ended; false when it is still blocked somewhere.
  [[nodiscard]] bool StopWorker(std::chrono::milliseconds bound) {
    return presenter_->StopWorker(bound);
  }

  [[nodiscard]] int32_t iLanguage() const { return presenter_->iLanguage(); }
  [[nodiscard]] int32_t iMsgSel() const { return presenter_->iMsgSel(); }
  [[nodiscard]] int32_t iConnSel() const { return presenter_->iConnSel(); }
  // The hidden version label's text, such as "V1.3".
  [[nodiscard]] QString VersionText() const;
  // The report folder (the dialog's selected path).
  [[nodiscard]] QString ReportFolder() const;
  // The layout's scale against the 6 x 13 unit.
  [[nodiscard]] double ScaleX() const { return scaleX_; }
  [[nodiscard]] double ScaleY() const { return scaleY_; }

  // The font family of every control: "Poppins" when bundled, otherwise
  // the system's sans-serif font.
  [[nodiscard]] static QString FontFamily();

 private:
  void CreateControls();
  QRect Scaled(int x, int y, int width, int height) const;

  // WindowView
  void Show(const Screen& screen) override;
  void Flash(int count, int intervalMs) override;
  std::optional<std::string> ChooseFolder(std::string_view description,
                                          const std::string& start) override;
  void OpenFolder(const std::string& folder) override;
  void ShowAbout(const std::string& title, const std::string& text) override;

  MyFormOptions options_;
  std::unique_ptr<HostServices> host_;
  std::unique_ptr<MyFormPresenter> presenter_;
  std::shared_ptr<QueuedProgressSink> sink_;
  double scaleX_ = 1.0;
  double scaleY_ = 1.0;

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
  QLabel* landingLine = nullptr;
};

// The worker's progress sink: posts every report to the window's event
// queue (in order) and returns at once. Detach() is called by the window
// before it goes; later reports are dropped.
class QueuedProgressSink final : public ProgressSink {
 public:
  // A progress report: the code and, when sent, the family.
  using Progress = std::pair<int32_t, std::optional<int32_t>>;
  using Report = std::variant<Progress, landing::LandingSummary>;

  explicit QueuedProgressSink(MyForm* form) : form_(form) {}
  // Any thread.
  void ReportProgress(int32_t code) override;
  void ReportProgress(int32_t code, int32_t family) override;
  void ReportLanding(const landing::LandingSummary& summary) override;
  void RequestExit() override;
  // Window thread.
  void Detach();
  // Window thread: the oldest report not yet applied, if any.
  [[nodiscard]] std::optional<Report> TakeNext();

 private:
  void Post(Report report);
  std::mutex mutex_;
  MyForm* form_;
  std::deque<Report> pending_;
};

}  // namespace fr::app
