#include "my_form.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QUrl>
#include <cmath>

#include "pictures.h"
#include "texts.h"

namespace fr::app {
namespace {

// The unit the layout was drawn for.
constexpr double kUnitWidth = 6.0;
constexpr double kUnitHeight = 13.0;

QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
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
      host_(MakeHostServices()) {
  CreateControls();
  presenter_ = std::make_unique<MyFormPresenter>(
      static_cast<WindowView&>(*this), *host_,
      options_.workingDirectory.empty() ? WorkingDirectory() : options_.workingDirectory,
      std::move(options_.worker));
  sink_ = std::make_shared<QueuedProgressSink>(this);
  if (!options_.filesKeptIn.empty()) presenter_->TellFilesKeptIn(options_.filesKeptIn);
  presenter_->Start(options_.productVersion, sink_);
}

MyForm::~MyForm() {
  sink_->Detach();
  presenter_.reset();  // cancels the worker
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
  setFixedSize(Scaled(0, 0, 284, 227).size());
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

  // The landing line: hidden until the first contact, then two lines at
  // most under the status (the French line is wider than the window).
  landingLine = new QLabel(this);
  place(landingLine, "landingLine", 5, 68, 275, 34);
  landingLine->setFont(ControlFont(8.25));
  landingLine->setWordWrap(true);
  landingLine->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  landingLine->setTextFormat(Qt::PlainText);
  SetTextColour(landingLine, QPalette::WindowText, kDarkBlue);
  landingLine->setVisible(false);

  panelReport = new QWidget(this);
  place(panelReport, "panelReport", 2, 107, 285, 47);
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
  place(panelLangue, "panelLangue", 2, 157, 282, 33);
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
  place(panelConnect, "panelConnect", 2, 192, 282, 33);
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

  connect(setOuputFolder, &QPushButton::clicked, this,
          [this] { presenter_->setOuputFolder_Click(); });
  connect(openOutputFolder, &QPushButton::clicked, this,
          [this] { presenter_->openOutputFolder_Click(); });
  connect(about, &QPushButton::clicked, this, [this] { presenter_->about_Click(); });
  connect(english, &QRadioButton::toggled, this,
          [this](bool on) { presenter_->english_CheckedChanged(on); });
  connect(francais, &QRadioButton::toggled, this,
          [this](bool on) { presenter_->francais_CheckedChanged(on); });
}

QString MyForm::VersionText() const {
  return version->text();
}

QString MyForm::ReportFolder() const {
  return Q(presenter_->ReportFolder());
}

void MyForm::Show(const Screen& screen) {
  labelReport->setText(Q(screen.labelReport));
  labelReport->adjustSize();  // the caption sizes itself
  about->setText(Q(screen.aboutCaption));
  openOutputFolder->setToolTip(Q(screen.toolTipOpen));
  setOuputFolder->setToolTip(Q(screen.toolTipSelect));
  FSUIPC_con->setText(Q(screen.connection.text));
  SetTextColour(FSUIPC_con, QPalette::WindowText, screen.connection.colour);
  // Every waiting tick reports the same status again (five times a
  // second); replacing an unchanged text would lay out and repaint the
  // status box each time.
  const QString status = Q(screen.status.text);
  if (duzoravStatus->toPlainText() != status) duzoravStatus->setPlainText(status);
  SetTextColour(duzoravStatus, QPalette::Text, screen.status.colour);
  const QString landing = Q(screen.landing);
  if (landingLine->text() != landing) landingLine->setText(landing);
  landingLine->setVisible(!landing.isEmpty());
  const QString folder = Q(screen.folder);
  if (outputFolderSel->text() != folder) outputFolderSel->setText(folder);
  version->setText(Q(screen.version));
  // Drawing the presenter's choice is no click: no handler runs.
  const QSignalBlocker blockEnglish(english);
  const QSignalBlocker blockFrancais(francais);
  (screen.english ? english : francais)->setChecked(true);
}

void MyForm::Flash(int count, int intervalMs) {
  if (options_.flash) {
    options_.flash(count, intervalMs);
    return;
  }
  // The desktop decides how often and how long; the request is the same.
  QApplication::alert(this, 0);
}

std::optional<std::string> MyForm::ChooseFolder(std::string_view description,
                                                const std::string& start) {
  std::optional<QString> chosen;
  if (options_.chooseFolder) {
    chosen = options_.chooseFolder(this, Q(description), Q(start));
  } else {
    const QString folder = QFileDialog::getExistingDirectory(this, Q(description), Q(start),
                                                             QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty()) chosen = folder;
  }
  if (!chosen) return std::nullopt;
  return QDir::toNativeSeparators(*chosen).toStdString();
}

void MyForm::OpenFolder(const std::string& folder) {
  if (options_.openFolder) {
    options_.openFolder(Q(folder));
    return;
  }
  QDesktopServices::openUrl(QUrl::fromLocalFile(Q(folder)));
}

void MyForm::ShowAbout(const std::string& title, const std::string& text) {
  QMessageBox::information(this, Q(title), Q(text));
}

void QueuedProgressSink::Post(Report report) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (form_ == nullptr) return;
  pending_.push_back(std::move(report));
  // Queued events to one receiver are delivered in the order posted (also
  // relative to RequestExit's), one call per report; an event still pending
  // when the window goes is discarded with it.
  QMetaObject::invokeMethod(form_, "ApplyNextReport", Qt::QueuedConnection);
}

std::optional<QueuedProgressSink::Report> QueuedProgressSink::TakeNext() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (pending_.empty()) return std::nullopt;
  Report report = std::move(pending_.front());
  pending_.pop_front();
  return report;
}

void MyForm::ApplyNextReport() {
  auto report = sink_->TakeNext();
  if (!report) return;
  if (const auto* progress = std::get_if<QueuedProgressSink::Progress>(&*report)) {
    FSUIPCread_ProgressChanged(
        progress->first, progress->second ? std::optional<int>(*progress->second) : std::nullopt);
  } else {
    FSUIPCread_LandingChanged(std::get<landing::LandingSummary>(*report));
  }
}

void QueuedProgressSink::ReportProgress(int32_t code) {
  Post(Progress{code, std::nullopt});
}

void QueuedProgressSink::ReportProgress(int32_t code, int32_t family) {
  Post(Progress{code, family});
}

void QueuedProgressSink::ReportLanding(const landing::LandingSummary& summary) {
  Post(summary);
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
