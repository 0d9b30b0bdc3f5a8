// The window's decisions without a toolkit: a recording view stands for the
// window, a fake worker for the recording loop, and a real folder holds
// setting.ini.
#include "presenter.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_worker.h"
#include "simlink/link_access.h"
#include "temp_dir.h"

namespace fr::app {
namespace {

using testing_support::FakeWorker;
using testing_support::FakeWorkerState;
using testing_support::TempDir;

class RecordingView final : public WindowView {
 public:
  void Show(const Screen& screen) override { shown.push_back(screen); }
  void Flash(int count, int intervalMs) override { flashes.push_back({count, intervalMs}); }
  std::optional<std::string> ChooseFolder(std::string_view description,
                                          const std::string& start) override {
    dialogDescription = std::string(description);
    dialogStart = start;
    return chosen;
  }
  void OpenFolder(const std::string& folder) override { opened.push_back(folder); }
  void ShowAbout(const std::string& title, const std::string& text) override {
    about.emplace_back(title, text);
  }

  std::vector<Screen> shown;
  std::vector<std::pair<int, int>> flashes;
  std::optional<std::string> chosen;
  std::string dialogDescription;
  std::string dialogStart;
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, std::string>> about;
};

class RecordingHost final : public HostServices {
 public:
  bool CreateFolder(const std::string& folder) override {
    created.push_back(folder);
    return true;
  }
  std::string DecimalSeparator() override { return ","; }
  std::vector<std::string> created;
};

class PresenterTest : public ::testing::Test {
 protected:
  std::unique_ptr<MyFormPresenter> Make(bool withWorker = true) {
    auto presenter = std::make_unique<MyFormPresenter>(
        view, host, dir.path(), withWorker ? std::make_unique<FakeWorker>(state) : nullptr);
    presenter->Start("1.3.0.0", nullptr);
    return presenter;
  }
  const Screen& Last() const { return view.shown.back(); }

  TempDir dir;
  RecordingView view;
  RecordingHost host;
  std::shared_ptr<FakeWorkerState> state = std::make_shared<FakeWorkerState>();
};

TEST_F(PresenterTest, StartShowsWelcomeInFrenchCreatesFolderAndStartsWorker) {
  auto presenter = Make();
  const std::string folder = dir.path().string() + "/reports/";
  ASSERT_EQ(view.shown.size(), 1u);
  EXPECT_EQ(Last().status, (ColouredText{std::string(pWlecomeMsg[0]), kDarkBlue}));
  EXPECT_EQ(Last().connection, (ColouredText{"Non connecté au simu", kRed}));
  EXPECT_EQ(Last().labelReport, "Dossier du rapport");
  EXPECT_EQ(Last().aboutCaption, "À propos");
  EXPECT_EQ(Last().toolTipOpen, "Ouvrir le dossier");
  EXPECT_EQ(Last().toolTipSelect, "Sélectionner un dossier");
  EXPECT_FALSE(Last().english);
  EXPECT_EQ(Last().version, "V1.3");
  EXPECT_EQ(Last().folder, folder);
  EXPECT_EQ(host.created, std::vector<std::string>{folder});
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "setting.ini"));
  EXPECT_EQ(state->starts, 1);
  EXPECT_EQ(state->versionText, "V1.3");
  EXPECT_EQ(state->reportFolder, folder);
  EXPECT_EQ(state->decimalSeparator, ",");
  EXPECT_TRUE(view.flashes.empty());
}

TEST_F(PresenterTest, DestructionCancelsTheWorker) {
  auto presenter = Make();
  presenter.reset();
  EXPECT_TRUE(state->cancelled);
}

TEST_F(PresenterTest, ReportsSetStatusFamilyAndFlashes) {
  auto presenter = Make();
  state->fsVersion = 8;
  state->iCntLanded = 15;
  state->iCntQuit = 3;
  struct Step {
    int32_t code;
    std::optional<int32_t> family;
    int32_t msgSel;
    const char* status;
    const char* connection;
    std::size_t flashesAfter;
  };
  const char* pending = "L'enregistrement va démarrer automatiquement au décollage.";
  const char* recording =
      "Enregistrement en cours... Celui-ci s'arrêtera automatiquement après l'atterrissage. ";
  const char* ended = "Rapport généré. Le programme se fermera automatiquement dans 57 seconde(s).";
  const Step steps[] = {
      {0, 1, 255, "Veuillez démarrer votre simulateur et lancer le vol.", "Connecté à FSX", 0},
      {9, std::nullopt, 9, pending, "Connecté à FSX", 0},
      {0, 2, 9, pending, "Connecté à X-Plane", 0},  // code 0: only the line
      {10, std::nullopt, 10, recording, "Connecté à X-Plane", 1},
      {0, 1, 10, recording, "Connecté à FSX", 2},  // every report while 10 flashes
      {11, std::nullopt, 11, recording, "Connecté à FSX", 2},
      {20, std::nullopt, 20, "L'enregistrement va s'arrêter automatiquement dans 45 seconde(s).",
       "Connecté à FSX", 2},
      {13, std::nullopt, 13, "L'enregistrement va s'arrêter automatiquement dans 45 seconde(s).",
       "Connecté à FSX", 2},  // a code never sent keeps the text
      {100, std::nullopt, 100, ended, "Connecté à FSX", 3},
      {0, 0, 100, ended, "Non connecté au simu", 4},
      {99, std::nullopt, 99,
       "Crash détecté, enregistrement terminé. Aucun rapport généré, vous devez recommencer votre "
       "vol !",
       "Non connecté au simu", 4},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.code);
    presenter->FSUIPCread_ProgressChanged(s.code, s.family);
    EXPECT_EQ(presenter->iMsgSel(), s.msgSel);
    EXPECT_EQ(Last().status.text, s.status);
    EXPECT_EQ(Last().connection.text, s.connection);
    EXPECT_EQ(view.flashes.size(), s.flashesAfter);
  }
  for (const auto& [count, interval] : view.flashes) {
    EXPECT_EQ(count, 5);
    EXPECT_EQ(interval, 0);
  }
}

// An unfinished flight found at the start: "resuming" while the simulator
// gets ready; a refusal is told before the waiting status, not as a status,
// in the language shown, until recording starts.
TEST_F(PresenterTest, RefusedResumeIsToldUntilRecordingStarts) {
  auto presenter = Make();
  const std::string reason =
      "Le vol interrompu n'a pas pu être repris (l'avion est plus loin de sa dernière position "
      "qu'il n'a pu voler depuis : vitesse sol estimée × 1,25 × temps écoulé + 5 NM). ";
  const std::string pending = "L'enregistrement va démarrer automatiquement au décollage.";
  presenter->FSUIPCread_ProgressChanged(12, std::nullopt);
  EXPECT_EQ(Last().status.text,
            "Reprise du vol interrompu... Elle se fera dès que le simulateur sera prêt et hors de "
            "ses menus.");
  presenter->FSUIPCread_ProgressChanged(44, std::nullopt);
  EXPECT_EQ(presenter->iMsgSel(), 12);  // not a status
  presenter->FSUIPCread_ProgressChanged(9, std::nullopt);
  EXPECT_EQ(Last().status.text, reason + pending);
  EXPECT_EQ(Last().status.colour, kRed);
  presenter->english_CheckedChanged(true);
  EXPECT_EQ(Last().status.text,
            "The interrupted flight could not be resumed (the aircraft is farther from its last "
            "position than it could have flown since: estimated ground speed × 1.25 × time "
            "elapsed + 5 NM). Recording will start automatically upon lift off.");
  presenter->francais_CheckedChanged(true);
  presenter->FSUIPCread_ProgressChanged(10, std::nullopt);
  EXPECT_EQ(
      Last().status.text,
      "Enregistrement en cours... Celui-ci s'arrêtera automatiquement après l'atterrissage. ");
  presenter->FSUIPCread_ProgressChanged(9, std::nullopt);
  EXPECT_EQ(Last().status.text, pending);  // told once
}

TEST_F(PresenterTest, WithoutWorkerTheWindowKeepsItsOwnCodes) {
  auto presenter = Make(false);
  presenter->FSUIPCread_ProgressChanged(20, 2);
  EXPECT_EQ(presenter->iMsgSel(), 20);
  EXPECT_EQ(presenter->iConnSel(), 2);
  EXPECT_EQ(Last().status.text,
            "L'enregistrement va s'arrêter automatiquement dans 60 seconde(s).");
  EXPECT_EQ(Last().connection.text, "Connecté à X-Plane");
  EXPECT_TRUE(presenter->StopWorker(std::chrono::milliseconds(0)));
}

TEST_F(PresenterTest, LanguageSwitchRedrawsTheCountdownAtOnceAndIsSaved) {
  auto presenter = Make();
  state->iCntLanded = 15;
  presenter->FSUIPCread_ProgressChanged(20, 1);
  presenter->english_CheckedChanged(true);
  EXPECT_EQ(presenter->iLanguage(), 1);
  EXPECT_TRUE(Last().english);
  EXPECT_EQ(Last().status.text, "Record will stop automatically in 45 second(s).");
  EXPECT_EQ(Last().labelReport, "Report folder");
  EXPECT_EQ(Last().aboutCaption, "About");
  EXPECT_EQ(Last().toolTipOpen, "Open folder");
  EXPECT_EQ(Last().toolTipSelect, "Select folder");
  EXPECT_EQ(Last().connection.text, "Connected to Unknown FS");
  EXPECT_EQ(dir.Read("setting.ini"), "[SETTING]\nLanguage=english\n");

  // The counter is read when the texts are drawn, not in between.
  state->iCntLanded = 16;
  const std::size_t shown = view.shown.size();
  presenter->english_CheckedChanged(false);  // the other button's uncheck
  presenter->english_CheckedChanged(true);   // already English: nothing
  EXPECT_EQ(view.shown.size(), shown);
  presenter->francais_CheckedChanged(true);
  EXPECT_EQ(Last().status.text,
            "L'enregistrement va s'arrêter automatiquement dans 44 seconde(s).");
  EXPECT_EQ(presenter->iLanguage(), 0);
  EXPECT_EQ(dir.Read("setting.ini"), "[SETTING]\nLanguage=francais\n");
}

// The landing line: nothing before the first contact, then the latest
// summary in the language shown, redrawn by a language switch.
TEST_F(PresenterTest, LandingLineFollowsTheLatestSummaryAndTheLanguage) {
  auto presenter = Make();
  EXPECT_EQ(Last().landing, "");
  presenter->FSUIPCread_ProgressChanged(10, 1);
  EXPECT_EQ(Last().landing, "");

  landing::LandingSummary summary;  // no contact yet: still no line
  presenter->FSUIPCread_LandingChanged(summary);
  EXPECT_EQ(Last().landing, "");

  struct Step {
    int32_t contacts;
    double rate;
    std::optional<double> g;
    int32_t bounces;
    const char* grade;
    bool english;  // the language selected before the report
    const char* line;
  };
  const Step steps[] = {
      {1, -212.0, std::nullopt, 0, "", false, "Atterrissage : -212 ft/min · sans rebond"},
      {1, -212.0, 1.38, 0, "", false, "Atterrissage : -212 ft/min · 1,38 G · sans rebond"},
      {2, -212.0, 1.38, 1, "", true, "Landing: -212 ft/min · 1.38 G · 1 bounce"},
      {3, -305.2, 1.52, 2, "D", true, "Landing: -305 ft/min · 1.52 G · 2 bounces · grade D"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    if (s.english) presenter->english_CheckedChanged(true);
    summary.contacts = s.contacts;
    summary.rateFpm = s.rate;
    summary.gMax = s.g;
    summary.bounces = s.bounces;
    summary.grade = s.grade;
    presenter->FSUIPCread_LandingChanged(summary);
    EXPECT_EQ(Last().landing, s.line);
  }
  presenter->francais_CheckedChanged(true);
  EXPECT_EQ(Last().landing, "Atterrissage : -305 ft/min · 1,52 G · 2 rebonds · note D");
  // Progress reports keep the line.
  presenter->FSUIPCread_ProgressChanged(20, std::nullopt);
  EXPECT_EQ(Last().landing, "Atterrissage : -305 ft/min · 1,52 G · 2 rebonds · note D");
}

// A landing report draws the landing line only: the status, its countdown
// and colour, the connection line and the taskbar stay as the last
// progress report left them.
TEST_F(PresenterTest, LandingReportLeavesTheStatusAsItWas) {
  auto presenter = Make();
  state->fsVersion = 8;
  landing::LandingSummary summary;
  summary.contacts = 1;
  summary.rateFpm = -150.0;
  summary.gMax = 1.2;
  summary.grade = "B";
  for (const int32_t code : {10, 20, 98, 100}) {
    SCOPED_TRACE(code);
    state->iCntLanded = 15;
    state->iCntQuit = 3;
    presenter->FSUIPCread_ProgressChanged(code, 1);
    const Screen before = Last();
    const std::size_t flashes = view.flashes.size();
    // The counters move between two reports; only a progress report shows it.
    state->iCntLanded = 16;
    state->iCntQuit = 4;
    summary.bounces = code;  // a new figure each time
    presenter->FSUIPCread_LandingChanged(summary);
    EXPECT_EQ(Last().status, before.status);
    EXPECT_EQ(Last().connection, before.connection);
    EXPECT_EQ(Last().sessionEndReason, before.sessionEndReason);
    EXPECT_NE(Last().landing, before.landing);
    EXPECT_EQ(view.flashes.size(), flashes);
    EXPECT_EQ(presenter->iMsgSel(), code);
  }
}

TEST_F(PresenterTest, SavedEnglishIsSelectedAndWrittenBack) {
  // The blanks show the write: the selection rewrites the line without them.
  dir.Write("setting.ini",
            "[SETTING]\r\nPath=/srv/flights\r\n  language =  english \r\nExtra=1\r\n");
  auto presenter = Make();
  EXPECT_EQ(presenter->iLanguage(), 1);
  EXPECT_TRUE(Last().english);
  EXPECT_EQ(Last().status.text, "Please start your simulator and launch you flight.");
  EXPECT_EQ(Last().connection.text, "Not connected to SIM");
  EXPECT_EQ(presenter->ReportFolder(), "/srv/flights");
  EXPECT_EQ(host.created, std::vector<std::string>{"/srv/flights"});
  EXPECT_EQ(dir.Read("setting.ini"),
            "[SETTING]\r\nPath=/srv/flights\r\nLanguage=english\r\nExtra=1\r\n");
}

TEST_F(PresenterTest, CapitalEnglishSelectsFrenchWithoutRewriting) {
  const std::string content = "[SETTING]\nLanguage=English\nPath=null\n";
  dir.Write("setting.ini", content);
  auto presenter = Make();
  EXPECT_EQ(presenter->iLanguage(), 0);
  EXPECT_EQ(presenter->ReportFolder(), dir.path().string() + "/reports/");
  EXPECT_EQ(dir.Read("setting.ini"), content);
}

TEST_F(PresenterTest, FolderChoiceIsSavedCancelChangesNothing) {
  auto presenter = Make();
  const std::string before = presenter->ReportFolder();
  const std::size_t shown = view.shown.size();

  view.chosen = std::nullopt;  // cancelled
  presenter->setOuputFolder_Click();
  EXPECT_EQ(view.dialogDescription, "Select directory to store files to");
  EXPECT_EQ(view.dialogStart, before);
  EXPECT_EQ(presenter->ReportFolder(), before);
  EXPECT_EQ(view.shown.size(), shown);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "setting.ini"));

  const std::string target = (dir.path() / "not made" / "Vols ✈").string();
  view.chosen = target;
  presenter->setOuputFolder_Click();
  EXPECT_EQ(presenter->ReportFolder(), target);
  EXPECT_EQ(Last().folder, target);
  EXPECT_EQ(state->reportFolder, target);
  EXPECT_EQ(dir.Read("setting.ini"), "[SETTING]\nPath=" + target + "\n");
  EXPECT_EQ(host.created.size(), 1u);  // the handler creates nothing

  presenter->openOutputFolder_Click();
  EXPECT_EQ(view.opened, std::vector<std::string>{target});
}

TEST_F(PresenterTest, AboutBoxInTheCurrentLanguage) {
  auto presenter = Make();
  presenter->about_Click();
  presenter->english_CheckedChanged(true);
  presenter->about_Click();
  ASSERT_EQ(view.about.size(), 2u);
  EXPECT_EQ(view.about[0].first, "À propos");
  EXPECT_EQ(view.about[0].second, "Ventora Duzorav V1.3\nAuteur : " + std::string(kCredit));
  EXPECT_EQ(view.about[1].first, "About");
  EXPECT_EQ(view.about[1].second, "Ventora Duzorav V1.3\nAuthor: " + std::string(kCredit));
}

}  // namespace
}  // namespace fr::app

namespace fr::app {
namespace {

// The simulator's module refuses the recorder's messages (one of the two
// started as administrator): the window says what to do instead of the
// welcome text, and the welcome comes back once an exchange goes through.
TEST_F(PresenterTest, AccessDeniedExchangeIsToldUntilOneGoesThrough) {
  int redraws = 0;
  simlink::WatchSendAccess([&redraws] { ++redraws; });
  auto presenter = Make();
  simlink::detail::RecordSendAccess(true);
  EXPECT_EQ(redraws, 1);
  presenter->FSUIPCread_ProgressChanged(0, std::nullopt);  // what the watcher's report does
  EXPECT_EQ(Last().status, (ColouredText{std::string(pAccessDenied[0]), kRed}));
  presenter->english_CheckedChanged(true);
  EXPECT_EQ(Last().status, (ColouredText{std::string(pAccessDenied[1]), kRed}));
  simlink::detail::RecordSendAccess(true);  // unchanged: no redraw asked
  EXPECT_EQ(redraws, 1);
  simlink::detail::RecordSendAccess(false);
  EXPECT_EQ(redraws, 2);
  presenter->FSUIPCread_ProgressChanged(kStatusPendingStart, 1);
  EXPECT_EQ(Last().status, (ColouredText{std::string(pPendingStart[1]), kDarkBlue}));
  simlink::WatchSendAccess(nullptr);
}

}  // namespace
}  // namespace fr::app
