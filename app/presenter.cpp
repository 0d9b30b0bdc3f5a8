#include "presenter.h"

#include "simlink/link_access.h"
#include "simlink/runtime_folder.h"

namespace fr::app {

std::filesystem::path WorkingDirectory() {
  std::error_code ec;
  std::filesystem::path directory = std::filesystem::current_path(ec);
  if (ec || directory.empty()) return ".";
  return directory;
}

SecondStartMessage SecondStart(const std::filesystem::path& settingsFolder) {
  const Settings settings(settingsFolder);
  const int32_t L = settings.Load().english ? 1 : 0;
  return {"Ventora Duzorav", std::string(Pick(pAlreadyRunning, L))};
}

MyFormPresenter::MyFormPresenter(WindowView& view, HostServices& host,
                                 const std::filesystem::path& workingDirectory,
                                 std::unique_ptr<Worker> worker)
    : view_(view), host_(host), settings_(workingDirectory), worker_(std::move(worker)) {
  screen_.status = {std::string(Pick(pWlecomeMsg, 0)), kDarkBlue};
}

MyFormPresenter::~MyFormPresenter() {
  if (worker_) worker_->CancelAsync();
  // The worker's destructor waits a short bound at most, then lets the
  // thread go; the thread owns everything it still uses.
  worker_.reset();
}

void MyFormPresenter::Start(std::string_view productVersion, std::shared_ptr<ProgressSink> sink) {
  screen_.version = fr::app::VersionText(productVersion);
  if (worker_) {
    worker_->SetVersionText(screen_.version);
    worker_->SetDecimalSeparator(host_.DecimalSeparator());
  }

  const LoadedSettings loaded = settings_.Load();
  SetFolder(loaded.folder);
  if (loaded.english) english_CheckedChanged(true);

  language_HMI();

  // The report folder exists from the start. A folder that cannot be made
  // is left to the report writer, which falls back to the default.
  (void)host_.CreateFolder(screen_.folder);

  if (worker_) worker_->Start(std::move(sink));
}

bool MyFormPresenter::StopWorker(std::chrono::milliseconds bound) {
  if (!worker_) return true;
  worker_->CancelAsync();
  return worker_->WaitFinished(bound);
}

int32_t MyFormPresenter::iMsgSel() const {
  return worker_ ? worker_->iMsgSel() : localMsgSel_;
}

int32_t MyFormPresenter::iConnSel() const {
  return worker_ ? worker_->iConnSel() : localConnSel_;
}

void MyFormPresenter::SetFolder(std::string folder) {
  screen_.folder = std::move(folder);
  if (worker_) worker_->SetReportFolder(screen_.folder);
}

void MyFormPresenter::FSUIPCread_ProgressChanged(int32_t code, std::optional<int32_t> family) {
  if (IsResumeRefusal(code)) {
    resumeRefusal_ = code;
    code = 0;
  } else if (code == kStatusRecording || code == kStatusRecordingResumed) {
    resumeRefusal_ = 0;
  }
  if (code != 0) {
    if (worker_) {
      worker_->set_iMsgSel(code);
    } else {
      localMsgSel_ = code;
    }
  }
  if (family) {
    if (worker_) {
      worker_->set_iConnSel(*family);
    } else {
      localConnSel_ = *family;
    }
  }
  if (FlashesTaskbar(iMsgSel())) view_.Flash(5, 0);
  language_HMI();
}

void MyFormPresenter::FSUIPCread_LandingChanged(const landing::LandingSummary& summary) {
  landing_ = summary;
  screen_.landing = LandingLine(iLanguage_, landing_);
  view_.Show(screen_);
}

void MyFormPresenter::language_HMI() {
  const int32_t L = iLanguage_;
  screen_.labelReport = Pick(pLabelReport, L);
  screen_.aboutCaption = Pick(pbuttonAbout, L);
  screen_.toolTipOpen = Pick(pToolTipOpen, L);
  screen_.toolTipSelect = Pick(pToolTipSelect, L);
  const uint32_t fsVersion = worker_ ? worker_->FSUIPC_FS_Version() : 0;
  screen_.connection = ConnectionLine(L, iConnSel(), fsVersion);
  // The counters are read now: a countdown shows the count at refresh time.
  const int32_t landed = worker_ ? worker_->iCntLanded() : 0;
  const int32_t quit = worker_ ? worker_->iCntQuit() : 0;
  auto status = StatusLine(L, iMsgSel(), landed, quit);
  // A refused runtime folder is why the simulator is not found: say so.
  if (auto refused = RefusedFolderLine(L, iMsgSel(), simlink::LastRuntimeFolderCheck())) {
    status = std::move(refused);
  }
  // The simulator runs at another integrity level: say what to do.
  if (auto denied = AccessDeniedLine(L, iMsgSel(), simlink::LastSendAccessDenied())) {
    status = std::move(denied);
  }
  // An unfinished flight that was not resumed: the reason, until recording
  // starts again.
  if (auto refused = ResumeRefusedLine(L, resumeRefusal_, iMsgSel(), status)) {
    status = std::move(refused);
  }
  if (!filesKeptIn_.empty()) {
    if (iMsgSel() != kStatusWelcome) {
      filesKeptIn_.clear();  // told once
    } else if (status) {
      status->text = std::string(Pick(pFilesKeptIn, L)) + filesKeptIn_ +
                     std::string(Pick(pFilesKeptInEnd, L)) + status->text;
    }
  }
  if (status) screen_.status = std::move(*status);
  screen_.landing = LandingLine(L, landing_);
  screen_.sessionEndReason =
      FlightInProgress(iMsgSel()) ? std::string(Pick(pFlightInProgress, L)) : std::string();
  screen_.english = L == 1;
  view_.Show(screen_);
}

void MyFormPresenter::setOuputFolder_Click() {
  const std::optional<std::string> chosen =
      view_.ChooseFolder(kFolderDialogDescription, screen_.folder);
  if (!chosen || chosen->empty()) return;  // cancelled: nothing changes
  SetFolder(*chosen);
  (void)settings_.SavePath(*chosen);  // a failed write is ignored
  view_.Show(screen_);
}

void MyFormPresenter::openOutputFolder_Click() {
  view_.OpenFolder(screen_.folder);
}

std::string MyFormPresenter::AboutTitle() const {
  return std::string(Pick(pbuttonAbout, iLanguage_));
}

std::string MyFormPresenter::AboutText() const {
  return "Ventora Duzorav " + screen_.version + "\n" + std::string(Pick(pAuthor, iLanguage_)) +
         ": " + std::string(kCredit);
}

void MyFormPresenter::about_Click() {
  view_.ShowAbout(AboutTitle(), AboutText());
}

void MyFormPresenter::english_CheckedChanged(bool checked) {
  if (checked) SelectLanguage(true);
}

void MyFormPresenter::francais_CheckedChanged(bool checked) {
  if (checked) SelectLanguage(false);
}

void MyFormPresenter::SelectLanguage(bool english) {
  if ((iLanguage_ == 1) == english) return;  // already the checked button
  (void)settings_.SaveLanguage(english);     // a failed write is ignored
  iLanguage_ = english ? 1 : 0;
  language_HMI();
}

}  // namespace fr::app
