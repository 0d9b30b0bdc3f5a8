#include "my_form.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <cmath>
#include <system_error>

#include "pictures.h"
#include "texts.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fr::app {
namespace {

// The unit the layout was drawn for.
constexpr double kUnitWidth = 6.0;
constexpr double kUnitHeight = 13.0;

// The credit line of the about box.
constexpr std::string_view kCredit =
    "the Ventora Duzorav team, for the pilots of the Ventora virtual-aviation community";

QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Settings and paths are native bytes: the system code page on Windows,
// UTF-8 elsewhere.
QString FromNative(const std::string& bytes) {
  return QString::fromLocal8Bit(bytes);
}
std::string ToNative(const QString& text) {
  return text.toLocal8Bit().toStdString();
}

QColor ToColor(Rgb rgb) {
  return QColor(rgb.r, rgb.g, rgb.b);
}

void SetTextColour(QWidget* widget, QPalette::ColorRole role, Rgb rgb) {
  QPalette palette = widget->palette();
  if (palette.color(role) == ToColor(rgb)) return;  // no needless repaint
  palette.setColor(role, ToColor(rgb));
  widget->setPalette(palette);
}

QFont ControlFont(double points) {
  QFont font(MyForm::FontFamily());
  font.setPointSizeF(points);
  return font;
}

}  // namespace

QString MyForm::FontFamily() {
  static const QString family = [] {
#ifdef FR_HAVE_POPPINS
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Poppins-Regular.ttf"));
    if (id >= 0) {
      const QStringList families = QFontDatabase::applicationFontFamilies(id);
      if (!families.isEmpty()) return families.front();
    }
#endif
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  }();
  return family;
}

MyForm::MyForm(MyFormOptions options)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      options_(std::move(options)),
      settings_(options_.workingDirectory.empty() ? std::filesystem::current_path()
                                                  : options_.workingDirectory),
      worker_(std::move(options_.worker)) {
  // 1. Controls and their handlers.
  CreateControls();

  // 2. Version text.
  version->setText(Q(fr::app::VersionText(options_.productVersion)));
  if (worker_) worker_->SetVersionText(ToNative(version->text()));

  // 3. Settings: the folder text, then the language (selecting English here
  // runs its handler, which writes the value back).
  const LoadedSettings loaded = settings_.Load();
  SetFolder(FromNative(loaded.folder));
  if (loaded.english) english->setChecked(true);

  // 4. Texts.
  language_HMI();

  // 5. The report folder exists from the start. A folder that cannot be
  // made is left to the report writer, which falls back to the default.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(ToNative(selectedPath_)), ignored);

  // 6. The recording loop.
  if (worker_) {
    sink_ = std::make_shared<QueuedProgressSink>(this);
    worker_->Start(sink_);
  }
}

MyForm::~MyForm() {
  if (sink_) sink_->Detach();
  if (worker_) worker_->CancelAsync();
  // The worker's destructor waits a short bound at most, then lets the
  // thread go; the thread owns everything it still uses.
  worker_.reset();
}

bool MyForm::StopWorker(std::chrono::milliseconds bound) {
  if (!worker_) return true;
  worker_->CancelAsync();
  return worker_->WaitFinished(bound);
}

QRect MyForm::Scaled(int x, int y, int width, int height) const {
  const int left = static_cast<int>(std::lround(x * scaleX_));
  const int top = static_cast<int>(std::lround(y * scaleY_));
  const int right = static_cast<int>(std::lround((x + width) * scaleX_));
  const int bottom = static_cast<int>(std::lround((y + height) * scaleY_));
  return QRect(left, top, right - left, bottom - top);
}

void MyForm::CreateControls() {
  if (options_.fontUnit) {
    scaleX_ = options_.fontUnit->width() / kUnitWidth;
    scaleY_ = options_.fontUnit->height() / kUnitHeight;
  } else {
    const QFontMetricsF metrics(QApplication::font());
    scaleX_ = metrics.averageCharWidth() / kUnitWidth;
    scaleY_ = metrics.height() / kUnitHeight;
  }
  if (!(scaleX_ > 0.0)) scaleX_ = 1.0;
  if (!(scaleY_ > 0.0)) scaleY_ = 1.0;

  setObjectName(QStringLiteral("MyForm"));
  setWindowTitle(QStringLiteral("Ventora Duzorav"));
  setWindowIcon(QIcon(WindowIconPicture()));
  setFixedSize(Scaled(0, 0, 284, 193).size());
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::Base, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);

  auto place = [this](QWidget* widget, const char* name, int x, int y, int w, int h) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(Scaled(x, y, w, h));
  };

  duzoravStatus = new QPlainTextEdit(this);
  place(duzoravStatus, "duzoravStatus", 2, 2, 278, 65);
  duzoravStatus->setReadOnly(true);
  duzoravStatus->setFont(ControlFont(9));
  duzoravStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  duzoravStatus->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  duzoravStatus->viewport()->setCursor(Qt::ArrowCursor);
  SetTextColour(duzoravStatus, QPalette::Text, kDarkBlue);

  panelReport = new QWidget(this);
  place(panelReport, "panelReport", 2, 73, 285, 47);
  labelReport = new QLabel(panelReport);
  place(labelReport, "labelReport", 3, 3, 91, 22);
  labelReport->setFont(ControlFont(9));
  SetTextColour(labelReport, QPalette::WindowText, kDarkBlue);
  outputFolderSel = new QLineEdit(panelReport);
  place(outputFolderSel, "outputFolderSel", 3, 20, 215, 25);
  outputFolderSel->setReadOnly(true);
  outputFolderSel->setFont(ControlFont(9));
  outputFolderSel->setCursor(Qt::ArrowCursor);
  SetTextColour(outputFolderSel, QPalette::Text, kDarkBlue);
  setOuputFolder = new QPushButton(panelReport);
  place(setOuputFolder, "setOuputFolder", 224, 20, 25, 25);
  setOuputFolder->setIcon(QIcon(ChooseFolderPicture()));
  setOuputFolder->setIconSize(QSize(16, 16));
  openOutputFolder = new QPushButton(panelReport);
  place(openOutputFolder, "openOutputFolder", 253, 20, 25, 25);
  openOutputFolder->setIcon(QIcon(OpenFolderPicture()));
  openOutputFolder->setIconSize(QSize(16, 16));

  panelLangue = new QWidget(this);
  place(panelLangue, "panelLangue", 2, 123, 282, 33);
  francais = new QRadioButton(QStringLiteral("Français"), panelLangue);
  place(francais, "francais", 3, 3, 78, 26);
  english = new QRadioButton(QStringLiteral("English"), panelLangue);
  place(english, "english", 76, 3, 70, 26);
  for (QRadioButton* button : {francais, english}) {
    button->setFont(ControlFont(9));
    SetTextColour(button, QPalette::WindowText, kDarkBlue);
    button->adjustSize();  // the language buttons size themselves
  }
  francais->setChecked(true);
  version = new QLabel(panelLangue);
  place(version, "version", 266, 0, 16, 33);
  version->setFont(ControlFont(8.25));
  SetTextColour(version, QPalette::WindowText, kVersionGrey);
  version->setVisible(false);

  panelConnect = new QWidget(this);
  place(panelConnect, "panelConnect", 2, 158, 282, 33);
  about = new QPushButton(panelConnect);
  place(about, "about", 3, 2, 75, 27);
  about->setFlat(true);
  about->setAutoFillBackground(false);
  about->setFont(ControlFont(9));
  about->setCursor(Qt::PointingHandCursor);
  SetTextColour(about, QPalette::ButtonText, kAboutBlue);
  FSUIPC_con = new QLabel(panelConnect);
  place(FSUIPC_con, "FSUIPC_con", 84, 0, 198, 33);
  FSUIPC_con->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FSUIPC_con->setFont(ControlFont(9.75));
  SetTextColour(FSUIPC_con, QPalette::WindowText, kRed);

  // Tab order: report folder line, status, about, languages.
  QWidget::setTabOrder(openOutputFolder, outputFolderSel);
  QWidget::setTabOrder(outputFolderSel, setOuputFolder);
  QWidget::setTabOrder(setOuputFolder, duzoravStatus);
  QWidget::setTabOrder(duzoravStatus, about);
  QWidget::setTabOrder(about, francais);
  QWidget::setTabOrder(francais, english);

  connect(setOuputFolder, &QPushButton::clicked, this, [this] { setOuputFolder_Click(); });
  connect(openOutputFolder, &QPushButton::clicked, this, [this] { openOutputFolder_Click(); });
  connect(about, &QPushButton::clicked, this, [this] { about_Click(); });
  connect(english, &QRadioButton::toggled, this, [this](bool on) { english_CheckedChanged(on); });
  connect(francais, &QRadioButton::toggled, this, [this](bool on) { francais_CheckedChanged(on); });
}

void MyForm::SetFolder(const QString& folder) {
  selectedPath_ = folder;
  outputFolderSel->setText(folder);
  if (worker_) worker_->SetReportFolder(ToNative(folder));
}

int32_t MyForm::iMsgSel() const {
  return worker_ ? worker_->iMsgSel() : localMsgSel_;
}
int32_t MyForm::iConnSel() const {
  return worker_ ? worker_->iConnSel() : localConnSel_;
}

QString MyForm::VersionText() const {
  return version->text();
}

void MyForm::FSUIPCread_ProgressChanged(int code, std::optional<int> family) {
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
  if (FlashesTaskbar(iMsgSel())) flash_tray_icon(5, 0);
  language_HMI();
}

void MyForm::language_HMI() {
  const int32_t L = iLanguage_;
  labelReport->setText(Q(Pick(pLabelReport, L)));
  labelReport->adjustSize();  // the caption sizes itself
  about->setText(Q(Pick(pbuttonAbout, L)));
  openOutputFolder->setToolTip(Q(Pick(pToolTipOpen, L)));
  setOuputFolder->setToolTip(Q(Pick(pToolTipSelect, L)));

  const uint32_t fsVersion = worker_ ? worker_->FSUIPC_FS_Version() : 0;
  const ColouredText connection = ConnectionLine(L, iConnSel(), fsVersion);
  FSUIPC_con->setText(Q(connection.text));
  SetTextColour(FSUIPC_con, QPalette::WindowText, connection.colour);

  const int32_t landed = worker_ ? worker_->iCntLanded() : 0;
  const int32_t quit = worker_ ? worker_->iCntQuit() : 0;
  auto status = StatusLine(L, iMsgSel(), landed, quit);
  // A refused runtime folder is why the simulator is not found: say so.
  if (auto refused = RefusedFolderLine(L, iMsgSel(), simlink::LastRuntimeFolderCheck())) {
    status = std::move(refused);
  }
  if (status) {
    // Every waiting tick reports the same status again (five times a
    // second); replacing an unchanged text would lay out and repaint the
    // status box each time.
    const QString text = Q(status->text);
    if (duzoravStatus->toPlainText() != text) duzoravStatus->setPlainText(text);
    SetTextColour(duzoravStatus, QPalette::Text, status->colour);
  }
}

void MyForm::flash_tray_icon(int count, int intervalMs) {
  if (options_.flash) {
    options_.flash(count, intervalMs);
    return;
  }
#ifdef _WIN32
  FLASHWINFO info{};
  info.cbSize = sizeof(FLASHWINFO);  // 20 bytes in the 32-bit layout
  info.hwnd = reinterpret_cast<HWND>(winId());
  info.dwFlags = FLASHW_TRAY | FLASHW_TIMER;
  info.uCount = static_cast<UINT>(count);
  info.dwTimeout = static_cast<DWORD>(intervalMs);
  FlashWindowEx(&info);
#else
  // The desktop decides how often and how long; the request is the same.
  QApplication::alert(this, 0);
#endif
}

void MyForm::setOuputFolder_Click() {
  const QString caption = Q(kFolderDialogDescription);
  std::optional<QString> chosen;
  if (options_.chooseFolder) {
    chosen = options_.chooseFolder(this, caption, selectedPath_);
  } else {
    const QString folder =
        QFileDialog::getExistingDirectory(this, caption, selectedPath_, QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty()) chosen = folder;
  }
  if (!chosen || chosen->isEmpty()) return;  // cancelled: nothing changes
  const QString folder = QDir::toNativeSeparators(*chosen);
  SetFolder(folder);
  (void)settings_.SavePath(ToNative(folder));  // a failed write is ignored
}

void MyForm::openOutputFolder_Click() {
  if (options_.openFolder) {
    options_.openFolder(selectedPath_);
    return;
  }
#ifdef _WIN32
  QProcess::startDetached(QStringLiteral("explorer.exe"), {selectedPath_});
#else
  QDesktopServices::openUrl(QUrl::fromLocalFile(selectedPath_));
#endif
}

QString MyForm::AboutTitle() const {
  return Q(Pick(pbuttonAbout, iLanguage_));
}

QString MyForm::AboutText() const {
  return QStringLiteral("Ventora Duzorav ") + VersionText() + QStringLiteral("\n") +
         Q(Pick(pAuthor, iLanguage_)) + QStringLiteral(": ") + Q(kCredit);
}

void MyForm::about_Click() {
  QMessageBox::information(this, AboutTitle(), AboutText());
}

void MyForm::english_CheckedChanged(bool checked) {
  if (!checked) return;
  (void)settings_.SaveLanguage(true);
  iLanguage_ = 1;
  language_HMI();
}

void MyForm::francais_CheckedChanged(bool checked) {
  if (!checked) return;
  (void)settings_.SaveLanguage(false);
  iLanguage_ = 0;
  language_HMI();
}

void QueuedProgressSink::Post(int32_t code, std::optional<int32_t> family) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (form_ == nullptr) return;
  MyForm* form = form_;
  // Queued events to one receiver are delivered in the order posted; an
  // event still pending when the window goes is discarded with it.
  QMetaObject::invokeMethod(
      form,
      [form, code, family] {
        form->FSUIPCread_ProgressChanged(code, family ? std::optional<int>(*family) : std::nullopt);
      },
      Qt::QueuedConnection);
}

void QueuedProgressSink::ReportProgress(int32_t code) {
  Post(code, std::nullopt);
}

void QueuedProgressSink::ReportProgress(int32_t code, int32_t family) {
  Post(code, family);
}

void QueuedProgressSink::RequestExit() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (form_ == nullptr) return;
  QMetaObject::invokeMethod(
      form_, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void QueuedProgressSink::Detach() {
  const std::lock_guard<std::mutex> lock(mutex_);
  form_ = nullptr;
}

}  // namespace fr::app
