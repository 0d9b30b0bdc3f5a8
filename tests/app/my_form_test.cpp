#include "my_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_worker.h"
#include "temp_dir.h"
#include "texts.h"

namespace fr::app {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeWorker;
using testing_support::FakeWorkerState;
using testing_support::TempDir;

QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

Rgb ColourOf(const QWidget* widget, QPalette::ColorRole role) {
  const QColor colour = widget->palette().color(role);
  return {colour.red(), colour.green(), colour.blue()};
}

class MyFormTest : public ::testing::Test {
 protected:
  void SetUp() override { chosen = std::nullopt; }

  // Builds the window at the 6 x 13 unit (scale 1) with a fake worker.
  std::unique_ptr<MyForm> Make(QSizeF unit = QSizeF(6, 13)) {
    return Make([](MyFormOptions&) {}, unit);
  }
  template <typename Adjust>
  std::unique_ptr<MyForm> Make(Adjust adjust, QSizeF unit = QSizeF(6, 13)) {
    MyFormOptions options;
    options.workingDirectory = dir.path();
    options.productVersion = "1.3.0.0";
    options.worker = std::make_unique<FakeWorker>(state);
    options.fontUnit = unit;
    options.flash = [this](int count, int interval) {
      flashes.push_back({count, interval, state->iMsgSel.load()});
    };
    options.chooseFolder = [this](QWidget*, const QString& caption, const QString& start) {
      dialogCaption = caption;
      dialogStart = start;
      return chosen;
    };
    adjust(options);
    return std::make_unique<MyForm>(std::move(options));
  }

  template <typename T>
  T* Find(const MyForm& form, const char* name) {
    T* widget = form.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QString Status(const MyForm& form) {
    return Find<QPlainTextEdit>(form, "duzoravStatus")->toPlainText();
  }
  QString Connection(const MyForm& form) { return Find<QLabel>(form, "FSUIPC_con")->text(); }

  // Sends reports through the window's sink, as the loop does, and lets
  // the window thread apply them.
  void Report(int32_t code, std::optional<int32_t> family = std::nullopt) {
    ASSERT_NE(state->sink, nullptr);
    if (family) {
      state->sink->ReportProgress(code, *family);
    } else {
      state->sink->ReportProgress(code);
    }
    QCoreApplication::processEvents();
  }

  struct Flash {
    int count;
    int interval;
    int32_t statusAtFlash;
  };

  TempDir dir;
  std::shared_ptr<FakeWorkerState> state = std::make_shared<FakeWorkerState>();
  std::vector<Flash> flashes;
  std::optional<QString> chosen;
  QString dialogCaption;
  QString dialogStart;
};

TEST_F(MyFormTest, ConstructionShowsWelcomeCreatesFolderAndStartsWorker) {
  auto form = Make();
  EXPECT_EQ(form->windowTitle(), "Ventora Duzorav");
  EXPECT_EQ(Status(*form), Q(pWlecomeMsg[0]));
  EXPECT_EQ(ColourOf(Find<QPlainTextEdit>(*form, "duzoravStatus"), QPalette::Text), kDarkBlue);
  EXPECT_EQ(Connection(*form), "Non connecté au simu");
  EXPECT_EQ(ColourOf(Find<QLabel>(*form, "FSUIPC_con"), QPalette::WindowText), kRed);
  EXPECT_EQ(form->iLanguage(), 0);
  EXPECT_TRUE(Find<QRadioButton>(*form, "francais")->isChecked());

  auto* version = Find<QLabel>(*form, "version");
  EXPECT_EQ(version->text(), "V1.3");
  EXPECT_TRUE(version->isHidden());

  const std::string folder = dir.path().string() + "/reports/";
  EXPECT_EQ(Find<QLineEdit>(*form, "outputFolderSel")->text().toStdString(), folder);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "setting.ini"));

  EXPECT_EQ(state->starts, 1);
  EXPECT_EQ(state->reportFolder, folder);
}

TEST_F(MyFormTest, DestructionCancelsTheWorkerAndDropsLaterReports) {
  auto form = Make();
  std::shared_ptr<ProgressSink> sink = state->sink;
  form.reset();
  EXPECT_TRUE(state->cancelled);
  sink->ReportProgress(10, 1);  // the loop may still report: nothing happens
  sink->RequestExit();
  QCoreApplication::processEvents();
  EXPECT_EQ(state->iMsgSel, 255);
}

TEST_F(MyFormTest, ControlsAtTheirPlacesForTheUnitFont) {
  auto form = Make();
  struct Place {
    const char* name;
    const char* parent;
    QRect rect;
    bool sizesItself;
    double points;
  };
  const Place places[] = {
      {"duzoravStatus", "MyForm", {2, 2, 278, 65}, false, 9},
      {"landingLine", "MyForm", {5, 68, 275, 34}, false, 8.25},
      {"panelReport", "MyForm", {2, 107, 285, 47}, false, 0},
      {"labelReport", "panelReport", {3, 3, 91, 22}, true, 9},
      {"outputFolderSel", "panelReport", {3, 20, 215, 25}, false, 9},
      {"setOuputFolder", "panelReport", {224, 20, 25, 25}, false, 0},
      {"openOutputFolder", "panelReport", {253, 20, 25, 25}, false, 0},
      {"panelLangue", "MyForm", {2, 157, 282, 33}, false, 0},
      {"francais", "panelLangue", {3, 3, 78, 26}, true, 9},
      {"english", "panelLangue", {76, 3, 70, 26}, true, 9},
      {"version", "panelLangue", {266, 0, 16, 33}, false, 8.25},
      {"panelConnect", "MyForm", {2, 192, 282, 33}, false, 0},
      {"about", "panelConnect", {3, 2, 75, 27}, false, 9},
      {"FSUIPC_con", "panelConnect", {84, 0, 198, 33}, false, 9.75},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.name);
    QWidget* widget = Find<QWidget>(*form, p.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName(), p.parent);
    EXPECT_EQ(widget->pos(), p.rect.topLeft());
    if (p.sizesItself) {
      EXPECT_EQ(widget->size(), widget->sizeHint());
    } else {
      EXPECT_EQ(widget->size(), p.rect.size());
    }
    if (p.points > 0) {
      EXPECT_DOUBLE_EQ(widget->font().pointSizeF(), p.points);
      EXPECT_EQ(widget->font().family(), MyForm::FontFamily());
    }
  }
  EXPECT_EQ(ColourOf(Find<QLabel>(*form, "version"), QPalette::WindowText), kVersionGrey);
  EXPECT_EQ(ColourOf(Find<QPushButton>(*form, "about"), QPalette::ButtonText), kAboutBlue);
  EXPECT_TRUE(Find<QPushButton>(*form, "about")->isFlat());
  EXPECT_TRUE(Find<QLineEdit>(*form, "outputFolderSel")->isReadOnly());
  EXPECT_TRUE(Find<QPlainTextEdit>(*form, "duzoravStatus")->isReadOnly());
  EXPECT_EQ(Find<QLineEdit>(*form, "outputFolderSel")->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(Find<QPushButton>(*form, "openOutputFolder")->toolTip(), "Ouvrir le dossier");
  EXPECT_EQ(Find<QPushButton>(*form, "setOuputFolder")->toolTip(), "Sélectionner un dossier");
  EXPECT_EQ(Find<QPushButton>(*form, "setOuputFolder")->iconSize(), QSize(16, 16));
  EXPECT_EQ(form->windowIcon().availableSizes().value(0), QSize(32, 32));
}

TEST_F(MyFormTest, FixedSizeWindowScaledWithTheFontUnit) {
  struct Case {
    QSizeF unit;
    QSize size;
    QPoint aboutPos;
  };
  const Case cases[] = {
      {{6, 13}, {284, 227}, {3, 2}},
      {{9, 19.5}, {426, 341}, {5, 3}},  // 1.5 x 1.5
      {{7, 16}, {331, 279}, {4, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit.width());
    auto form = Make(c.unit);
    EXPECT_EQ(form->size(), c.size);
    EXPECT_EQ(form->minimumSize(), c.size);
    EXPECT_EQ(form->maximumSize(), c.size);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(Find<QPushButton>(*form, "about")->pos(), c.aboutPos);
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(Qt::white));
  }
}

TEST_F(MyFormTest, TabOrderFollowsTheLayout) {
  auto form = Make();
  const std::vector<QString> expected = {"openOutputFolder", "outputFolderSel", "setOuputFolder",
                                         "duzoravStatus",    "about",           "francais",
                                         "english"};
  std::vector<QString> order;
  QWidget* widget = Find<QWidget>(*form, "openOutputFolder");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    order.push_back(widget->objectName());
    do {
      widget = widget->nextInFocusChain();
    } while (widget->focusPolicy() == Qt::NoFocus);
  }
  EXPECT_EQ(order, expected);
}

TEST_F(MyFormTest, EveryCodeDrawsItsTextAndColourInBothLanguages) {
  auto form = Make();
  state->iCntLanded = 15;
  state->iCntQuit = 3;
  for (int32_t language : {1, 0}) {
    Find<QRadioButton>(*form, language == 1 ? "english" : "francais")->setChecked(true);
    for (int32_t code : {8, 9, 10, 11, 20, 97, 98, 99, 100}) {
      SCOPED_TRACE(std::to_string(code) + " language " + std::to_string(language));
      Report(code);
      const auto expected = StatusLine(language, code, 15, 3);
      ASSERT_TRUE(expected);
      EXPECT_EQ(Status(*form), Q(expected->text));
      EXPECT_EQ(ColourOf(Find<QPlainTextEdit>(*form, "duzoravStatus"), QPalette::Text),
                expected->colour);
    }
  }
}

// The loop repeats code 9 on every waiting tick (five times a second): the
// status box is laid out again only when its text changes, the countdown
// included.
TEST_F(MyFormTest, RepeatedReportLeavesTheStatusBoxAloneUntilItsTextChanges) {
  auto form = Make();
  auto* status = Find<QPlainTextEdit>(*form, "duzoravStatus");
  int changes = 0;
  QObject::connect(status->document(), &QTextDocument::contentsChanged, [&] { ++changes; });
  Report(9);
  const int afterFirst = changes;
  EXPECT_GT(afterFirst, 0);
  for (int i = 0; i < 3; ++i) Report(9);
  EXPECT_EQ(changes, afterFirst);
  EXPECT_EQ(Status(*form), Q(StatusLine(0, 9, 0, 0)->text));

  state->iCntLanded = 5;
  Report(20);
  EXPECT_EQ(Status(*form), Q(StatusLine(0, 20, 5, 0)->text));
  const int afterLanding = changes;
  EXPECT_GT(afterLanding, afterFirst);
  state->iCntLanded = 6;
  Report(20);
  EXPECT_EQ(Status(*form), Q(StatusLine(0, 20, 6, 0)->text));
  EXPECT_GT(changes, afterLanding);
}

TEST_F(MyFormTest, LanguageButtonsReachThePresenterAndEveryTextIsRedrawn) {
  auto form = Make();
  state->iCntLanded = 15;
  Report(20, 1);
  Find<QRadioButton>(*form, "english")->click();
  EXPECT_EQ(form->iLanguage(), 1);
  EXPECT_EQ(Status(*form), "Record will stop automatically in 45 second(s).");
  EXPECT_EQ(Find<QLabel>(*form, "labelReport")->text(), "Report folder");
  EXPECT_EQ(Find<QLabel>(*form, "labelReport")->size(),
            Find<QLabel>(*form, "labelReport")->sizeHint());
  EXPECT_EQ(Find<QPushButton>(*form, "about")->text(), "About");
  EXPECT_EQ(Find<QPushButton>(*form, "openOutputFolder")->toolTip(), "Open folder");
  EXPECT_EQ(Find<QPushButton>(*form, "setOuputFolder")->toolTip(), "Select folder");
  EXPECT_EQ(Connection(*form), "Connected to Unknown FS");
  EXPECT_EQ(dir.Read("setting.ini"), "[SETTING]\nLanguage=english\n");

  Find<QRadioButton>(*form, "francais")->click();
  EXPECT_EQ(form->iLanguage(), 0);
  EXPECT_FALSE(Find<QRadioButton>(*form, "english")->isChecked());
  EXPECT_EQ(Status(*form), "L'enregistrement va s'arrêter automatiquement dans 45 seconde(s).");
  EXPECT_EQ(dir.Read("setting.ini"), "[SETTING]\nLanguage=francais\n");
}

TEST_F(MyFormTest, SavedEnglishChecksTheEnglishButton) {
  dir.Write("setting.ini", "[SETTING]\nLanguage=english\n");
  auto form = Make();
  EXPECT_TRUE(Find<QRadioButton>(*form, "english")->isChecked());
  EXPECT_FALSE(Find<QRadioButton>(*form, "francais")->isChecked());
  EXPECT_EQ(Status(*form), "Please start your simulator and launch you flight.");
}

TEST_F(MyFormTest, FolderButtonsOpenTheDialogAndTheFolder) {
  std::vector<QString> opened;
  auto form = Make([&](MyFormOptions& options) {
    options.openFolder = [&](const QString& folder) { opened.push_back(folder); };
  });
  const QString before = form->ReportFolder();

  chosen = std::nullopt;  // cancelled
  Find<QPushButton>(*form, "setOuputFolder")->click();
  EXPECT_EQ(dialogCaption, "Select directory to store files to");
  EXPECT_EQ(dialogStart, before);
  EXPECT_EQ(Find<QLineEdit>(*form, "outputFolderSel")->text(), before);

  const std::string target = (dir.path() / "Vols ✈").string();
  chosen = QString::fromStdString(target);
  Find<QPushButton>(*form, "setOuputFolder")->click();
  EXPECT_EQ(Find<QLineEdit>(*form, "outputFolderSel")->text().toStdString(), target);
  EXPECT_EQ(dir.Read("setting.ini"), "[SETTING]\nPath=" + target + "\n");

  Find<QPushButton>(*form, "openOutputFolder")->click();
  EXPECT_EQ(opened, std::vector<QString>{QString::fromStdString(target)});
}

TEST_F(MyFormTest, ReportsFromTheWorkerThreadArriveQueuedAndInOrder) {
  auto form = Make();
  constexpr int kRounds = 200;
  std::shared_ptr<ProgressSink> sink = state->sink;
  std::thread loop([sink] {
    for (int i = 0; i < kRounds; ++i) {
      sink->ReportProgress(10, 1);
      sink->ReportProgress(20);
      sink->ReportProgress(100);
      sink->ReportProgress(9);
    }
  });
  loop.join();                      // the sink never waited for the window
  EXPECT_EQ(form->iMsgSel(), 255);  // nothing applied yet: all queued
  QCoreApplication::processEvents();
  ASSERT_EQ(flashes.size(), 2u * kRounds);
  for (std::size_t i = 0; i < flashes.size(); ++i) {
    ASSERT_EQ(flashes[i].statusAtFlash, i % 2 == 0 ? 10 : 100) << i;
  }
  EXPECT_EQ(form->iMsgSel(), 9);
  EXPECT_EQ(Status(*form), Q(pPendingStart[0]));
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

// The landing line: hidden until the first contact, then under the status,
// dark blue, whole (wrapped within its place) in both languages, at the
// unit of the tests and at the unit of the application's own font.
TEST_F(MyFormTest, LandingLineIsDrawnWholeUnderTheStatus) {
  const landing::LandingSummary longest = Landing(3, -1234.0, 2.65, 2, "F");
  for (const bool measuredUnit : {false, true}) {
    SCOPED_TRACE(measuredUnit ? "unit of the application font" : "6 x 13 unit");
    auto form = Make([&](MyFormOptions& options) {
      if (measuredUnit) options.fontUnit = std::nullopt;
    });
    auto* line = Find<QLabel>(*form, "landingLine");
    EXPECT_TRUE(line->isHidden());
    state->sink->ReportLanding(Landing(0, 0.0, std::nullopt, 0, ""));
    QCoreApplication::processEvents();
    EXPECT_TRUE(line->isHidden());

    for (const int32_t language : {0, 1}) {
      SCOPED_TRACE(language);
      Find<QRadioButton>(*form, language == 1 ? "english" : "francais")->setChecked(true);
      state->sink->ReportLanding(longest);
      QCoreApplication::processEvents();
      EXPECT_FALSE(line->isHidden());
      EXPECT_EQ(line->text(), Q(LandingLine(language, longest)));
      EXPECT_EQ(ColourOf(line, QPalette::WindowText), kDarkBlue);
      EXPECT_TRUE(line->wordWrap());
      EXPECT_LE(line->heightForWidth(line->width()), line->height());
    }
    // Between the status box and the report folder, overlapping nothing.
    const QRect place = line->geometry();
    EXPECT_GE(place.top(), Find<QWidget>(*form, "duzoravStatus")->geometry().bottom());
    EXPECT_LE(place.bottom(), Find<QWidget>(*form, "panelReport")->geometry().top());
    EXPECT_LE(place.right(), form->rect().right());
  }
}

// Landing reports cross from the loop's thread in the same queue as the
// progress reports: each is applied after the reports sent before it.
TEST_F(MyFormTest, LandingReportsKeepTheirPlaceAmongTheProgressReports) {
  std::vector<QString> linesAtFlash;
  MyForm* shown = nullptr;
  auto form = Make([&](MyFormOptions& options) {
    options.flash = [&](int, int) {
      linesAtFlash.push_back(Find<QLabel>(*shown, "landingLine")->text());
    };
  });
  shown = form.get();
  constexpr int kRounds = 100;
  std::shared_ptr<ProgressSink> sink = state->sink;
  std::thread loop([sink] {
    for (int i = 1; i <= kRounds; ++i) {
      sink->ReportProgress(10, 1);  // flashes with the previous round's line
      sink->ReportLanding(Landing(1, -i, std::nullopt, 0, ""));
      sink->ReportProgress(100);  // flashes with this round's line
    }
  });
  loop.join();
  EXPECT_TRUE(Find<QLabel>(*form, "landingLine")->text().isEmpty());  // all queued
  QCoreApplication::processEvents();
  ASSERT_EQ(linesAtFlash.size(), 2u * kRounds);
  for (int i = 1; i <= kRounds; ++i) {
    SCOPED_TRACE(i);
    const QString previous =
        i == 1 ? QString() : Q(LandingLine(0, Landing(1, -(i - 1), std::nullopt, 0, "")));
    EXPECT_EQ(linesAtFlash[2 * (i - 1)], previous);
    EXPECT_EQ(linesAtFlash[2 * (i - 1) + 1],
              Q(LandingLine(0, Landing(1, -i, std::nullopt, 0, ""))));
  }
}

TEST_F(MyFormTest, ExitRequestEndsTheEventLoopAfterEarlierReports) {
  auto form = Make();
  state->sink->ReportProgress(100, 0);
  state->sink->RequestExit();
  bool timedOut = false;
  QTimer::singleShot(5000, [&timedOut] {
    timedOut = true;
    QCoreApplication::exit(1);
  });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(form->iMsgSel(), 100);
}

// A loop stuck in a long exchange that ignores cancellation until the test
// lets it go, then reports once more.
class StuckWorker final : public Worker {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::atomic<bool> reportedAfterRelease{false};
  };
  explicit StuckWorker(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void SetVersionText(std::string) override {}
  void SetReportFolder(std::string) override {}
  int32_t iMsgSel() const override { return msgSel_; }
  void set_iMsgSel(int32_t value) override { msgSel_ = value; }
  int32_t iConnSel() const override { return 0; }
  void set_iConnSel(int32_t) override {}
  int32_t iCntLanded() const override { return 0; }
  int32_t iCntQuit() const override { return 0; }
  uint32_t FSUIPC_FS_Version() const override { return 0; }
  void Start(std::shared_ptr<ProgressSink> sink) override {
    runner_.Start([shared = shared_, sink] {
      std::unique_lock<std::mutex> lock(shared->mutex);
      shared->changed.wait(lock, [&] { return shared->released; });
      sink->ReportProgress(10, 1);
      sink->RequestExit();
      shared->reportedAfterRelease = true;
    });
  }
  void CancelAsync() override {}
  bool WaitFinished(std::chrono::milliseconds bound) override {
    return runner_.WaitFinished(bound);
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::atomic<int32_t> msgSel_{255};
  ThreadRunner runner_{100ms};
};

TEST(MyFormEndTest, ClosingNeverWaitsOutABlockedLoop) {
  TempDir dir;
  auto shared = std::make_shared<StuckWorker::Shared>();
  MyFormOptions options;
  options.workingDirectory = dir.path();
  options.productVersion = "1.3.0.0";
  options.worker = std::make_unique<StuckWorker>(shared);
  auto form = std::make_unique<MyForm>(std::move(options));

  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(form->StopWorker(50ms));
  form.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(ThreadRunner::RunningDetached(), 1);

  // The loop wakes after the window is gone: its reports go nowhere.
  {
    const std::lock_guard<std::mutex> lock(shared->mutex);
    shared->released = true;
  }
  shared->changed.notify_all();
  for (int i = 0; i < 200 && ThreadRunner::RunningDetached() != 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(ThreadRunner::RunningDetached(), 0);
  EXPECT_TRUE(shared->reportedAfterRelease);
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace fr::app
