// The recorder stopped mid-flight and started again: the flight journal
// keeps the record and the recorder's state, and the next run resumes the
// flight or tells why it does not. The circuit is flown through the real
// loop under virtual time; a "kill" is an exception thrown from the link at a
// chosen moment, which leaves the journal file exactly as a killed process
// would (everything appended was handed to the OS), and a torn last append is
// made by cutting bytes off the file's end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "landing/landing_file.h"
#include "recorder/journal.h"
#include "recorder/loop.h"
#include "report/json.h"
#include "report/json_read.h"
#include "report/report_file.h"
#include "simemu/scenario.h"
#include "virtual_time/scenario_flight.h"

namespace fr {
namespace {

namespace fs = std::filesystem;
using testsupport::ScenarioFlight;

constexpr const char* kRestartPrefix = "Recorder restarted, flight resumed after ";

std::string CircuitText() {
  std::ifstream in(std::string(FR_SCENARIO_DIR) + "/circuit.scn");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

simemu::Scenario Parse(const std::string& text) {
  simemu::ScenarioResult parsed = simemu::ParseScenario(text);
  EXPECT_TRUE(parsed.ok()) << parsed.message;
  return std::move(parsed.scenario);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

struct Killed {};

// Stops the run at `seconds` of host time, as a kill would: nothing of the
// loop runs after it.
void KillAt(ScenarioFlight& flight, double seconds) {
  flight.beforeExchange = [&flight, seconds](bool) {
    if (flight.Seconds() >= seconds) throw Killed{};
  };
}

JSON::Json_record Decoded(const std::string& path) {
  const report::DecodeResult decoded = testsupport::DecodeReportFile(path);
  EXPECT_EQ(decoded.code, report::DecodeError::None) << decoded.message;
  JSON::Json_record record;
  std::string error;
  EXPECT_TRUE(report::FromJson(decoded.json, record, &error)) << error;
  return record;
}

std::vector<std::string> JournalFiles(const fs::path& folder) {
  return ScenarioFlight::FilesIn(folder / ".journal");
}

template <class T>
std::vector<T> Present(const JSON::Array<T>& array) {
  std::vector<T> out;
  if (array) {
    for (const auto& element : *array)
      if (element) out.push_back(*element);
  }
  return out;
}

template <class T>
std::string Text(const T& part) {
  return report::ToJson(part);
}

// The undisturbed circuit, with a journal kept: its report, and the proof
// that keeping the journal changes nothing in it.
class JournalResume : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ScenarioFlight plain(Parse(CircuitText()), "journal_plain");
    (void)plain.Fly();
    ASSERT_EQ(plain.reports.size(), 1U);
    plainJson_ = testsupport::DecodeReportFile(plain.reports[0]).json;

    recorder::FileJournalStore store;
    ScenarioFlight kept(Parse(CircuitText()), "journal_kept");
    kept.journal = &store;
    (void)kept.Fly();
    ASSERT_EQ(kept.reports.size(), 1U);
    keptJson_ = testsupport::DecodeReportFile(kept.reports[0]).json;
    reference_ = Decoded(kept.reports[0]);
    // Once the report is written the journal is gone.
    keptJournals_ = JournalFiles(kept.Folder()).size();
    keptEntries_ = static_cast<std::size_t>(
        std::distance(fs::directory_iterator(kept.Folder()), fs::directory_iterator()));
    keptSyncs_ = store.SyncCount();
  }
  static inline std::string plainJson_;
  static inline std::string keptJson_;
  static inline JSON::Json_record reference_;
  static inline std::size_t keptJournals_ = 0;
  static inline std::size_t keptEntries_ = 0;
  static inline uint64_t keptSyncs_ = 0;
};

TEST_F(JournalResume, UninterruptedFlightGivesTheSameReportAndLeavesNoJournal) {
  ASSERT_FALSE(plainJson_.empty());
  EXPECT_EQ(keptJson_, plainJson_);
  EXPECT_EQ(keptJournals_, 0U);
  // Nothing but the report and its landing file is left in the folder, as
  // without a journal.
  EXPECT_EQ(keptEntries_, 2U);
  // At most one durable write per counted second plus one per captured
  // block: the circuit records for about 125 s and captures 7 blocks.
  EXPECT_GT(keptSyncs_, 100U);
  EXPECT_LE(keptSyncs_, 125U + 8U);
}

TEST_F(JournalResume, RecordReadsBackToTheSameText) {
  JSON::Json_record record = reference_;
  // Texts the simulator may give: accents, a NUL, a quote, a line break.
  auto count = static_cast<int32_t>(Present(record.event).size());
  JSON::record_event(record, count, 1715688100,
                     std::string("Plane change to A\xC3\xA9ro \"X\"\n\0end", 17));
  record.tracks->push_back(JSON::Json_track{1715688101, -0.0001, 1e-7, -12, 0, 1, 2});
  record.tracks->push_back(JSON::Json_track{1715688102, 45.72500000000001, -179.99999999999997,
                                            2147483647, -2147483647 - 1, 0, 0});
  record.fifty.reset();
  const std::string text = report::ToJson(record);
  JSON::Json_record back;
  std::string error;
  ASSERT_TRUE(report::FromJson(text, back, &error)) << error;
  EXPECT_EQ(report::ToJson(back), text);
  // The NUL texts of a new record survive too.
  const JSON::Json_record fresh = JSON::NewFlightRecord();
  ASSERT_TRUE(report::FromJson(report::ToJson(fresh), back, &error)) << error;
  EXPECT_EQ(back.start_rec->Acft, JSON::kNulText);
  EXPECT_EQ(report::ToJson(back), report::ToJson(fresh));
}

TEST(RecordFromJson, RefusesTextThatIsNotARecord) {
  const std::string good = report::ToJson(JSON::NewFlightRecord());
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", good.substr(0, good.size() - 1)},
      {"an array", "[]"},
      {"member missing", Replace(good, "\"end_rec\"", "\"end_recX\"")},
      {"integer out of range", Replace(good, "\"FL100SpdTime\":0", "\"FL100SpdTime\":2147483648")},
      {"text where a number goes", Replace(good, "\"FL100SpdMax\":0", "\"FL100SpdMax\":\"0\"")},
      {"number where a text goes", Replace(good, "\"Acft\":\"\\u0000\"", "\"Acft\":0")},
      {"tracks not an array", Replace(good, "\"tracks\":[null]", "\"tracks\":{}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JSON::Json_record record;
    std::string error;
    EXPECT_FALSE(report::FromJson(c.text, record, &error));
    EXPECT_FALSE(error.empty());
  }
}

// What one interrupted run and its restart produced.
struct Restart {
  std::vector<ScenarioFlight::Code> firstCodes;
  std::vector<std::string> firstReports;
  std::optional<recorder::JournalPoint> point;  // the journal as the restart found it
  bool tornTail = false;                        // the reader dropped a cut-off entry
  bool startedAfresh = false;                   // its first entry is the whole record
  std::vector<ScenarioFlight::Code> codes;
  std::vector<std::string> reports;
  std::vector<JSON::Json_record> decoded;  // the reports, read before the folder goes
  std::vector<std::string> journalsLeft;
  std::vector<std::string> filesLeft;
  std::vector<std::string> journalFolder;  // everything in .journal
  double restartAt = 0.0;
  std::vector<std::string> written;  // the second run's reports and landing files, sorted
  std::vector<landing::LandingResult> landings;  // its landing files, read back
};

// How the second run sees the world (defaults: the scenario's time is the
// host time, and the run flies to its end).
struct SecondRun {
  // The scenario's time for the second run's host seconds.
  std::function<double(double hostSeconds)> scenarioAt;
  double stopAt = 0;  // > 0: the second run is killed there (host seconds)
  // Both runs' report folder when not empty (default: the first run's).
  fs::path folder;
};

// Flies `first` until killSeconds, cuts `tornBytes` off the journal, then
// flies `second` from restartSeconds into the same report folder.
Restart KillAndRestart(const std::string& first, const std::string& second, double killSeconds,
                       double restartSeconds, std::size_t tornBytes,
                       const std::function<void(const fs::path&)>& meddle = {},
                       uint64_t rotateBytes = recorder::kJournalRotateBytes,
                       const SecondRun& how = {}) {
  Restart out;
  recorder::FileJournalStore store1(rotateBytes);
  ScenarioFlight run1(Parse(first), "journal_first");
  const fs::path folder = how.folder.empty() ? run1.Folder() : how.folder;
  run1.Window().SetReportFolder(folder.string());
  run1.journal = &store1;
  KillAt(run1, killSeconds);
  EXPECT_THROW((void)run1.Fly(), Killed);
  out.firstCodes = run1.codes;
  out.firstReports = run1.reports;
  store1.Close();  // the killed process's handles are gone
  const std::vector<std::string> journals = JournalFiles(folder);
  EXPECT_EQ(journals.size(), 1U);
  if (journals.size() == 1) {
    if (tornBytes > 0) {
      const auto size = fs::file_size(journals[0]);
      fs::resize_file(journals[0], size > tornBytes ? size - tornBytes : 0);
    }
    if (meddle) meddle(journals[0]);
    const report::JournalContents contents = report::ReadJournal(journals[0]);
    if (contents.code == report::JournalReadCode::kOk)
      out.point = recorder::ReadJournalPoint(contents.entries);
    out.tornTail = contents.tornTail;
    out.startedAfresh =
        !contents.entries.empty() && contents.entries[0].type == recorder::kEntryRecord;
  }

  recorder::FileJournalStore store2;
  ScenarioFlight run2(Parse(second), "journal_second");
  run2.Window().SetReportFolder(folder.string());
  run2.journal = &store2;
  run2.AdvanceMs(static_cast<int64_t>(restartSeconds * 1000.0));
  out.restartAt = run2.Seconds();
  if (how.scenarioAt)
    run2.scenarioSeconds = [&run2, &how] { return how.scenarioAt(run2.Seconds()); };
  if (how.stopAt > 0) {
    KillAt(run2, how.stopAt);
    EXPECT_THROW((void)run2.Fly(), Killed);
    store2.Close();
    // The journal the second run keeps: what it resumed into.
    for (const std::string& path : JournalFiles(folder)) {
      const report::JournalContents contents = report::ReadJournal(path);
      if (contents.code != report::JournalReadCode::kOk) continue;
      if (auto point = recorder::ReadJournalPoint(contents.entries))
        out.decoded.push_back(point->record);
    }
  } else {
    (void)run2.Fly();
  }
  out.codes = run2.codes;
  out.reports = run2.reports;
  if (how.stopAt <= 0) {
    for (const std::string& path : run2.reports) out.decoded.push_back(Decoded(path));
  }
  out.written = run2.WrittenFiles();
  for (const std::string& path : run2.landingFiles) {
    std::ifstream in(path, std::ios::binary);
    if (auto landing = landing::ParseLandingJson(
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()))) {
      out.landings.push_back(std::move(*landing));
    }
  }
  out.journalsLeft = store2.Find(folder.string());
  for (const std::string& path : ScenarioFlight::FilesIn(folder))
    if (fs::is_regular_file(path)) out.filesLeft.push_back(path);
  out.journalFolder = ScenarioFlight::FilesIn(folder / ".journal");
  return out;
}

int Count(const std::vector<ScenarioFlight::Code>& codes, int32_t code) {
  return static_cast<int>(
      std::count_if(codes.begin(), codes.end(), [code](const auto& c) { return c.code == code; }));
}

int CountEvents(const JSON::Json_record& record, const std::string& prefix) {
  int n = 0;
  for (const auto& e : Present(record.event)) n += e.event.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// Stopped anywhere between lift-off and the report, a torn last append or
// not, and started again within the limits: one report, equal to the
// undisturbed one up to the journal's last entry, nothing during the outage,
// the one restart event, and the rest of the flight after it.
TEST_F(JournalResume, StoppedAtRandomPointsResumesIntoOneReport) {
  ASSERT_TRUE(reference_.start_rec);
  std::mt19937 random(20261213);
  std::uniform_real_distribution<double> killAt(9.0, 128.0);
  std::uniform_real_distribution<double> outage(0.5, 40.0);
  std::uniform_int_distribution<int> torn(0, 3);
  const std::vector<JSON::Json_event_record> uEvents = Present(reference_.event);
  const std::vector<JSON::Json_track> uTracks = Present(reference_.tracks);
  int afresh = 0;
  for (int round = 0; round < 15; ++round) {
    const double kill = killAt(random);
    const double restart = kill + outage(random);
    // Half of the rounds cut into the last append (a few bytes to most of
    // an entry).
    const std::size_t tornBytes =
        round % 2 == 0 ? 0 : static_cast<std::size_t>(1 + torn(random) * 40);
    SCOPED_TRACE(testing::Message()
                 << "round " << round << ": killed at " << kill << " s, restarted at " << restart
                 << " s, " << tornBytes << " bytes torn");
    // A third of the rounds start the journal afresh every 16 KiB (a few
    // times in the circuit), as a day-long flight does every 16 MiB.
    const uint64_t rotate = round % 3 == 2 ? 16 * 1024 : recorder::kJournalRotateBytes;
    const Restart r =
        KillAndRestart(CircuitText(), CircuitText(), kill, restart, tornBytes, {}, rotate);
    EXPECT_TRUE(r.firstReports.empty());
    EXPECT_EQ(r.tornTail, tornBytes > 0);
    afresh += r.startedAfresh ? 1 : 0;
    ASSERT_TRUE(r.point.has_value());
    ASSERT_EQ(r.reports.size(), 1U);
    EXPECT_TRUE(r.journalsLeft.empty());
    // The report and its landing file alone; the one touch-down measured
    // once, whether it came before the stop (kept by the journal) or after.
    EXPECT_EQ(r.filesLeft, r.written);
    ASSERT_EQ(r.landings.size(), 1U);
    EXPECT_EQ(r.landings[0].contacts.size(), 1U);
    EXPECT_EQ(Count(r.codes, recorder::kCodeResumeUnreadable), 0);

    const JSON::Json_record& resumed = r.decoded[0];
    const JSON::Json_record& journaled = r.point->record;
    const int64_t lastEntry = r.point->hostTime;

    // The journal holds the undisturbed flight's beginning, element by element.
    const auto jEvents = Present(journaled.event);
    const auto jTracks = Present(journaled.tracks);
    ASSERT_LE(jEvents.size(), uEvents.size());
    ASSERT_LE(jTracks.size(), uTracks.size());
    ASSERT_FALSE(jTracks.empty());
    for (std::size_t i = 0; i < jEvents.size(); ++i) EXPECT_EQ(Text(jEvents[i]), Text(uEvents[i]));
    for (std::size_t i = 0; i < jTracks.size(); ++i) EXPECT_EQ(Text(jTracks[i]), Text(uTracks[i]));
    EXPECT_EQ(Text(*journaled.start_rec), Text(*reference_.start_rec));

    // The resumed report: the journal's elements, the restart event, then
    // only what came after it.
    const auto rEvents = Present(resumed.event);
    const auto rTracks = Present(resumed.tracks);
    ASSERT_GT(rEvents.size(), jEvents.size());
    for (std::size_t i = 0; i < jEvents.size(); ++i) EXPECT_EQ(Text(rEvents[i]), Text(jEvents[i]));
    for (std::size_t i = 0; i < jTracks.size(); ++i) EXPECT_EQ(Text(rTracks[i]), Text(jTracks[i]));
    const JSON::Json_event_record& restartEvent = rEvents[jEvents.size()];
    const int64_t resumedAt = restartEvent.TS;
    EXPECT_EQ(restartEvent.event, kRestartPrefix + std::to_string(resumedAt - lastEntry) + " s");
    EXPECT_GE(resumedAt, ScenarioFlight::kStartMs / 1000 + static_cast<int64_t>(restart));
    EXPECT_LE(resumedAt, ScenarioFlight::kStartMs / 1000 + static_cast<int64_t>(restart) + 2);
    int restarts = 0;
    for (const auto& e : rEvents) restarts += e.event.rfind(kRestartPrefix, 0) == 0 ? 1 : 0;
    EXPECT_EQ(restarts, 1);
    // After the outage: the events the undisturbed flight had after the
    // journal's last entry (the circuit's are states, seen again at once).
    std::vector<std::string> uLater;
    for (std::size_t i = jEvents.size(); i < uEvents.size(); ++i)
      uLater.push_back(uEvents[i].event);
    std::vector<std::string> rLater;
    for (std::size_t i = jEvents.size() + 1; i < rEvents.size(); ++i) {
      rLater.push_back(rEvents[i].event);
      EXPECT_GE(rEvents[i].TS, resumedAt);
    }
    EXPECT_EQ(rLater, uLater);
    ASSERT_GT(rTracks.size(), jTracks.size());
    for (std::size_t i = jTracks.size(); i < rTracks.size(); ++i) {
      EXPECT_GE(rTracks[i].TS, resumedAt);
      if (i > 0) {
        EXPECT_GT(rTracks[i].TS, rTracks[i - 1].TS);
      }
    }
    // The blocks: as the undisturbed flight's when captured before the
    // journal's last entry, else captured after the restart.
    EXPECT_EQ(Text(*resumed.start_rec), Text(*reference_.start_rec));
    EXPECT_EQ(Text(*resumed.take_off), Text(*reference_.take_off));
    EXPECT_EQ(Text(*resumed.lift_off), Text(*reference_.lift_off));
    EXPECT_EQ(Text(*resumed.end_rec), Text(*reference_.end_rec));
    for (const auto& [u, got] : {std::pair{&reference_.fifty, &resumed.fifty},
                                 std::pair{&reference_.touch_down, &resumed.touch_down}}) {
      if ((*u)->TS <= lastEntry) {
        EXPECT_EQ(Text(**got), Text(**u));
      } else if ((*u)->TS < resumedAt && (*got)->TS == 0) {
        // The 50 ft crossing fell into the outage: no sample.
        EXPECT_EQ(Text(**got), Text(JSON::Json_ldg_data{}));
      } else {
        EXPECT_GE((*got)->TS, resumedAt);
      }
    }
    EXPECT_EQ(resumed.landing->Metar.has_value(), true);
    // The restart's window: waiting or recording again, never a new start.
    EXPECT_EQ(Count(r.codes, recorder::kCodeResumingFlight), 0);
    EXPECT_EQ(Count(r.codes, 10), 0);
    EXPECT_GE(Count(r.codes, 11), 1);
  }
  // The rounds that start the journal afresh did so before they were stopped.
  EXPECT_GE(afresh, 3);
}

// Restarted while the simulator sits in its menus: the window says the
// flight is being resumed until the simulator is back, then it goes on.
TEST(JournalResumeWait, WaitsForTheSimulatorOutOfItsMenus) {
  const std::string circuit = CircuitText();
  const std::string menus = Replace(Replace(circuit, "at 40\n", "at 40\n  in_menu 1\n"), "at 45\n",
                                    "at 45\n  in_menu 0\n");
  const Restart r = KillAndRestart(circuit, menus, 30, 41, 0);
  const int waiting = Count(r.codes, recorder::kCodeResumingFlight);
  EXPECT_GE(waiting, 15);  // 41 s to 45 s, every tick
  ASSERT_EQ(r.reports.size(), 1U);
  const auto events = Present(r.decoded[0].event);
  const auto restart = std::find_if(events.begin(), events.end(), [](const auto& e) {
    return e.event.rfind(kRestartPrefix, 0) == 0;
  });
  ASSERT_NE(restart, events.end());
  EXPECT_EQ(restart->TS, ScenarioFlight::kStartMs / 1000 + 45);
  // Resumed after the waiting, told as a recovered recording.
  const auto firstRecovered =
      std::find_if(r.codes.begin(), r.codes.end(), [](const auto& c) { return c.code == 11; });
  ASSERT_NE(firstRecovered, r.codes.end());
  EXPECT_GE(firstRecovered->seconds, 45.0);
}

// Each rule that refuses a resume: the reason told once, the journal set
// aside (kept, never found again), and the run waits for a new lift-off,
// which the circuit never makes again once landed.
TEST(JournalRefusal, EachRuleTellsWhyAndSetsTheJournalAside) {
  const std::string circuit = CircuitText();
  const struct {
    const char* name;
    std::string second;
    double restartAt;
    bool tamper;
    int32_t code;
  } cases[] = {
      {"other aircraft", Replace(circuit, "title Ventora Test Twin", "title Ventora Other Jet"), 50,
       false, recorder::kCodeResumeOtherAircraft},
      {"other simulator family", Replace(circuit, "sim_code 8", "sim_code 8\nxplane 1"), 50, false,
       recorder::kCodeResumeOtherFamily},
      // The scenario runs on, on the ground, long enough for the restart.
      {"too old", circuit + "\nat 7400\n  ias 0\n", 40 + 2 * 3600 + 5, false,
       recorder::kCodeResumeTooOld},
      {"too far", Replace(circuit, "position 45.", "position 46."), 50, false,
       recorder::kCodeResumeTooFar},
      // The header changed: nothing of the journal can be trusted.
      {"altered header", circuit, 50, true, recorder::kCodeResumeUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tamper = [&c](const fs::path& journal) {
      if (!c.tamper) return;
      std::fstream file(journal, std::ios::in | std::ios::out | std::ios::binary);
      file.seekg(40);
      char byte = 0;
      file.get(byte);
      file.seekp(40);
      file.put(static_cast<char>(byte ^ 0x01));
    };
    const Restart r = KillAndRestart(circuit, c.second, 40, c.restartAt, 0, tamper);
    EXPECT_EQ(Count(r.codes, c.code), 1);
    for (const int32_t other : {recorder::kCodeResumeOtherAircraft,
                                recorder::kCodeResumeOtherFamily, recorder::kCodeResumeTooOld,
                                recorder::kCodeResumeTooFar, recorder::kCodeResumeUnreadable}) {
      if (other != c.code) {
        EXPECT_EQ(Count(r.codes, other), 0) << other;
      }
    }
    // A recording started anew on the approach, as without a journal, holds
    // no restart.
    for (const JSON::Json_record& record : r.decoded) {
      for (const auto& e : Present(record.event)) EXPECT_NE(e.event.rfind(kRestartPrefix, 0), 0U);
    }
    EXPECT_TRUE(r.journalsLeft.empty());  // not found again
    // ... but kept, under another name.
    EXPECT_EQ(r.journalFolder.size(), 1U);
  }
}

// A simulator reloading its aircraft when the recorder starts again shows a
// blank title for a moment: that is no aircraft, not another one, and the
// flight resumes as it would with the title there.
TEST(JournalRefusal, BlankTitleWhileReloadingIsNotAnotherAircraft) {
  const std::string circuit = CircuitText();
  const std::string second = Replace(circuit, "at 45\n", "at 45\n  reload 5\n");
  ASSERT_NE(second, circuit);
  const Restart r = KillAndRestart(circuit, second, 40, 45.5, 0, {});
  EXPECT_EQ(Count(r.codes, recorder::kCodeResumeOtherAircraft), 0);
  EXPECT_GE(Count(r.codes, 11), 1);
  ASSERT_EQ(r.decoded.size(), 1U);
  const auto events = Present(r.decoded[0].event);
  EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                          [](const auto& e) { return e.event.rfind(kRestartPrefix, 0) == 0; }));
}

// ---- The distance and age rules in flight --------------------------------

// A scenario built from keyframes in any order: time -> lines.
class Timeline {
 public:
  // Lifts off at 8 s (recording starts), in the air below 100 ft.
  Timeline() {
    Set(0,
        "title Ventora Test Twin\ndate 135 2024\nclock 14:30\nsim_rate 1\nnot_ready 0\n"
        "in_menu 0\ncrash_detect 1\nunlimited_fuel 0\nengines 1 1 0 0\nposition 45.0 5.0\n"
        "on_ground 1\nradio_alt 0\nalt_msl 820\naltimeter 820\nias 0\nvs 0\nzfw 1500\n"
        "fuel 600\nwind 0 0\n");
    Set(7, "ias 75\n");
    Set(8, "on_ground 0\nradio_alt 50\nalt_msl 870\naltimeter 870\nias 80\nvs 500\n");
  }
  Timeline& Set(double at, const std::string& lines) {
    frames_[at] += lines;
    return *this;
  }
  [[nodiscard]] std::string Text() const {
    std::string text = "sim_code 8\n";
    for (const auto& [at, lines] : frames_) {
      char head[32];
      std::snprintf(head, sizeof head, "at %g\n", at);
      text += head;
      std::size_t from = 0;
      while (from < lines.size()) {
        const std::size_t end = lines.find('\n', from);
        text += "  " + lines.substr(from, end - from) + "\n";
        from = end + 1;
      }
    }
    return text;
  }

 private:
  std::map<double, std::string> frames_;
};

// Degrees of latitude for a distance flown due north.
std::string North(double nm) {
  return "position " + std::to_string(45.0 + nm / 60.0) + " 5.0\n";
}

std::string Clock(int minutesAfter1430) {
  const int minute = 30 + minutesAfter1430;
  char text[32];
  std::snprintf(text, sizeof text, "clock %02d:%02d\n", (14 + minute / 60) % 24, minute % 60);
  return text;
}

// Cruise at FL350, IAS 270 (TAS about 470-485 kt), a 100 kt tailwind, at
// four times the real rate: 2,280 kt over the ground per host hour. The
// simulator's clock runs four times faster too (a minute every 15 s), as a
// simulator's clock does at a raised rate.
std::string Cruise() {
  Timeline t;
  // Below 100 ft for a few seconds (recording starts), then up.
  t.Set(12, "radio_alt 60\nalt_msl 880\naltimeter 880\n");
  t.Set(20,
        "alt_msl 35000\naltimeter 35000\nradio_alt 34000\nias 270\nvs 0\nwind 180 100\n"
        "sim_rate 4\nposition 45.0 5.0\n");
  t.Set(1820, North((470.0 + 100.0) * 4.0 / 3600.0 * 1800));
  for (int k = 0; 20 + k * 15 <= 1820; ++k) t.Set(20 + k * 15, Clock(k));
  return t.Text();
}

// Low and slow: IAS 100 at 3,000 ft, parked there until `until` s.
Timeline Slow(double until = 20000) {
  Timeline t;
  t.Set(20, "alt_msl 3000\naltimeter 3000\nradio_alt 2200\nias 100\nvs 0\nposition 45.0 5.0\n");
  t.Set(until, "ias 100\n");
  return t;
}

// Killed in cruise and started again while the simulator flew on: resumed,
// where the last indicated airspeed alone would have refused it.
TEST(JournalDistanceRule, CruiseAtFourTimesTheRateWithATailwindResumes) {
  for (const double outage : {120.0, 300.0}) {
    SCOPED_TRACE(testing::Message() << "outage " << outage << " s");
    const double kill = 200;
    SecondRun how;
    how.stopAt = kill + outage + 20;
    const Restart r = KillAndRestart(Cruise(), Cruise(), kill, kill + outage, 0, {},
                                     recorder::kJournalRotateBytes, how);
    ASSERT_TRUE(r.point.has_value());
    EXPECT_GT(r.point->trackSpeedKt, 2000.0);
    for (const int32_t refused : {recorder::kCodeResumeOtherAircraft,
                                  recorder::kCodeResumeOtherFamily, recorder::kCodeResumeTooOld,
                                  recorder::kCodeResumeTooFar, recorder::kCodeResumeUnreadable}) {
      EXPECT_EQ(Count(r.codes, refused), 0) << refused;
    }
    ASSERT_EQ(r.decoded.size(), 1U);
    EXPECT_EQ(CountEvents(r.decoded[0], kRestartPrefix), 1);
    // The simulator's clock ran on with the outage: no clock change told.
    EXPECT_EQ(CountEvents(r.decoded[0], "Time changed"), 0);
  }
}

// The rule's figures for the cruise above: a ground-speed estimate from the
// true airspeed, the wind and the rate, against the old 250 kt / IAS rule.
TEST(JournalDistanceRule, TrueAirspeedFromIndicatedAirspeedAndAltitude) {
  const struct {
    double ias, altitude, low, high;
  } cases[] = {{270, 35000, 470, 500},
               {100, 0, 99.9, 100.1},
               {250, 10000, 285, 295},
               {0, 35000, 0, 0},
               {270, 45000, 560, 620}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ias << " kt at " << c.altitude << " ft");
    const double tas = recorder::TrueAirspeedKt(c.ias, c.altitude);
    EXPECT_GE(tas, c.low);
    EXPECT_LE(tas, c.high);
  }
  // Day 1 of a year follows day 365 (or 366) of the one before by a day.
  EXPECT_EQ(recorder::SimulatorMinute(2025, 1, 0, 0) - recorder::SimulatorMinute(2024, 366, 23, 59),
            1);
  EXPECT_EQ(recorder::SimulatorMinute(1970, 1, 0, 0), 0);
  EXPECT_EQ(recorder::SimulatorMinute(2024, 0, 0, 0), -1);
}

// Cheats the rule must refuse: a slow aircraft slewed far, the host clock
// moved forward (more time to fly) or back (a flight made young again).
TEST(JournalDistanceRule, SlewAndClocksMovedAreRefused) {
  const double kill = 60;
  // Still until `at`, then `nm` farther north a second later.
  const auto moved = [](double nm, double at) {
    Timeline t = Slow();
    t.Set(at, "position 45.0 5.0\n").Set(at + 1, North(nm));
    return t.Text();
  };
  struct Case {
    const char* name;
    std::string second;
    double restartAt;
    std::function<double(double)> scenarioAt;
    int32_t code;
  };
  const Case cases[] = {
      // Slewed at 250 kt for 30 minutes: 125 NM, which the old 250 kt floor
      // allowed.
      {"slewed 125 NM in 30 min",
       moved(125, kill + 1700),
       kill + 1800,
       {},
       recorder::kCodeResumeTooFar},
      // The host clock 1 h 50 min ahead after a minute's outage: 300 NM
      // away, which 1 h 51 min at 250 kt would have allowed.
      {"host clock 1 h 50 min ahead", moved(300, kill + 30), kill + 60 + 6600,
       [](double host) { return host - 6600; }, recorder::kCodeResumeTooFar},
      {"host clock 2 h ahead", Slow().Text(), kill + 60 + 7200,
       [](double host) { return host - 7200; }, recorder::kCodeResumeTooOld},
      // Two and a half hours later by the simulator, the host clock set back
      // two hours: half an hour by the host alone.
      {"host clock 2 h back", Slow().Text(), kill + 1800, [](double host) { return host + 7200; },
       recorder::kCodeResumeTooOld},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SecondRun how;
    how.scenarioAt = c.scenarioAt;
    how.stopAt = c.restartAt + 10;
    const Restart r = KillAndRestart(Slow().Text(), c.second, kill, c.restartAt, 0, {},
                                     recorder::kJournalRotateBytes, how);
    EXPECT_EQ(Count(r.codes, c.code), 1);
    for (const auto& record : r.decoded) EXPECT_EQ(CountEvents(record, kRestartPrefix), 0);
    EXPECT_TRUE(r.journalsLeft.empty());
  }
}

// A refusal needs the rule to fail for a while: a position that is wrong
// for a moment after the simulator loaded does not cost the flight.
TEST(JournalDistanceRule, AStalePositionForAMomentIsNotARefusal) {
  Timeline second = Slow();
  // Far away for the first second after the restart at 70 s, then back.
  second.Set(69.9, "position 45.0 5.0\n")
      .Set(70, "position 50.0 5.0\n")
      .Set(70.8, "position 50.0 5.0\n")
      .Set(70.9, "position 45.0 5.0\n");
  SecondRun how;
  how.stopAt = 90;
  const Restart r = KillAndRestart(Slow().Text(), second.Text(), 60, 70, 0, {},
                                   recorder::kJournalRotateBytes, how);
  EXPECT_EQ(Count(r.codes, recorder::kCodeResumeTooFar), 0);
  ASSERT_EQ(r.decoded.size(), 1U);
  EXPECT_EQ(CountEvents(r.decoded[0], kRestartPrefix), 1);
}

// A simulator that stops being ready in flight (a flight loading, a link
// being recovered) reports a position and speeds of nothing: the state entry
// keeps the last ready ones, so the resume is judged from where the
// aircraft really was.
TEST(JournalDistanceRule, TheStateKeepsTheLastReadyPosition) {
  Timeline first = Slow();
  first.Set(39.9, "not_ready 0\nposition 45.0 5.0\nias 100\n")
      .Set(40, "not_ready 1\nposition 0.0 0.0\nias 0\n");
  SecondRun how;
  how.stopAt = 70;
  const Restart r = KillAndRestart(first.Text(), Slow().Text(), 50, 60, 0, {},
                                   recorder::kJournalRotateBytes, how);
  ASSERT_TRUE(r.point.has_value());
  EXPECT_GT(r.point->hostTime, ScenarioFlight::kStartMs / 1000 + 40);  // written while not ready
  EXPECT_NEAR(r.point->lat, 45.0, 1e-6);
  EXPECT_NEAR(r.point->lon, 5.0, 1e-6);
  EXPECT_EQ(r.point->ias, 100);
  EXPECT_EQ(Count(r.codes, recorder::kCodeResumeTooFar), 0);
  ASSERT_EQ(r.decoded.size(), 1U);
  EXPECT_EQ(CountEvents(r.decoded[0], kRestartPrefix), 1);
}

// ---- Counters across an outage ---------------------------------------------

// Above 250 kt below FL100 from 20 s to 80 s, then a landing; the report
// is written 60 s after the touch-down.
Timeline FastLow() {
  Timeline t;
  t.Set(20, "alt_msl 5000\naltimeter 5000\nradio_alt 4200\nias 280\nvs 0\n")
      .Set(79, "ias 280\n")
      .Set(80, "ias 200\n")
      .Set(100, "alt_msl 870\naltimeter 870\nradio_alt 50\nvs -500\nias 120\n")
      .Set(104, "on_ground 1\nradio_alt 0\nalt_msl 820\naltimeter 820\nvs 0\nias 0\n")
      .Set(400, "ias 0\n");
  return t;
}

// Killed inside the interval above 250 kt, the simulator paused for ten
// minutes (its clock stands still) or running on (its clock moved ten
// minutes): the resumed report's counters and events are the undisturbed
// flight's, less the outage's samples, plus the restart event.
TEST(JournalCounters, TenMinuteOutageLeavesTheCountersAsUndisturbed) {
  ScenarioFlight plain(Parse(FastLow().Text()), "journal_fastlow");
  (void)plain.Fly();
  ASSERT_EQ(plain.reports.size(), 1U);
  const JSON::Json_record undisturbed = Decoded(plain.reports[0]);
  ASSERT_GT(undisturbed.end_rec->FL100SpdTime, 50);

  const struct {
    const char* name;
    std::string second;
  } cases[] = {
      {"paused", FastLow().Text()},
      // The simulator's clock moved on with the outage: 14:30 + 50 s + 10 min.
      {"running", FastLow().Set(49, Clock(0)).Set(49.9, Clock(11)).Text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SecondRun how;
    // The aircraft stood still during the outage: the scenario goes on from
    // where it was killed.
    how.scenarioAt = [](double host) { return host - 600; };
    const Restart r = KillAndRestart(FastLow().Text(), c.second, 50, 650, 0, {},
                                     recorder::kJournalRotateBytes, how);
    ASSERT_EQ(r.reports.size(), 1U);
    const JSON::Json_record& resumed = r.decoded[0];
    EXPECT_NEAR(resumed.end_rec->FL100SpdTime, undisturbed.end_rec->FL100SpdTime, 1);
    EXPECT_EQ(resumed.end_rec->FL100SpdMax, undisturbed.end_rec->FL100SpdMax);
    std::vector<std::string> events;
    for (const auto& e : Present(resumed.event))
      if (e.event.rfind(kRestartPrefix, 0) != 0) events.push_back(e.event);
    std::vector<std::string> expected;
    for (const auto& e : Present(undisturbed.event)) expected.push_back(e.event);
    EXPECT_EQ(events, expected);
    EXPECT_EQ(CountEvents(resumed, kRestartPrefix), 1);
  }
}

// ---- Finishing ----------------------------------------------------------------

// The report writer killed before its rename (after the journal named the
// report): nothing of the loop runs after it.
class KilledWriter final : public recorder::ReportWriter {
 public:
  recorder::ReportWriteResult WriteReport(const JSON::Json_record&, const std::string&,
                                          int64_t) override {
    throw Killed{};
  }
};

// The report store whose removals fail (a virus scanner or a sync tool
// holding the file).
class StubbornStore final : public recorder::JournalStore {
 public:
  explicit StubbornStore(uint64_t rotateBytes = recorder::kJournalRotateBytes)
      : files(rotateBytes) {}
  uint64_t RotateBytes() const override { return files.RotateBytes(); }
  std::vector<std::string> Find(const std::string& folder) override { return files.Find(folder); }
  int RemoveOrphanTempFiles(const std::string& folder) override {
    return files.RemoveOrphanTempFiles(folder);
  }
  report::JournalContents Read(const std::string& path) override { return files.Read(path); }
  bool SetAside(const std::string& path) override { return files.SetAside(path); }
  bool Remove(const std::string&) override {
    ++removals;
    return false;
  }
  bool Exists(const std::string& path) override { return files.Exists(path); }
  int PruneAside(const std::string& folder, int64_t now) override {
    return files.PruneAside(folder, now);
  }
  bool Create(const std::string& folder, int64_t hostTime) override {
    return files.Create(folder, hostTime);
  }
  bool Append(uint8_t type, int64_t hostTime, std::string_view payload) override {
    return files.Append(type, hostTime, payload);
  }
  bool Sync() override { return files.Sync(); }
  std::string OpenPath() const override { return files.OpenPath(); }
  void Close() override { files.Close(); }

  recorder::FileJournalStore files;
  int removals = 0;
};

// A journal that outlives its report (or the report's rename) is never
// resumed: a start at the arrival gives the one report, written once.
TEST_F(JournalResume, AFinishedFlightIsNeverResumed) {
  // Killed inside the report's write, after the journal named the report:
  // the next start writes that report, the same as the undisturbed one.
  {
    recorder::FileJournalStore store1;
    KilledWriter killed;
    ScenarioFlight run1(Parse(CircuitText()), "journal_finish_killed");
    run1.journal = &store1;
    run1.writer = &killed;
    EXPECT_THROW((void)run1.Fly(), Killed);
    store1.Close();
    ASSERT_EQ(JournalFiles(run1.Folder()).size(), 1U);
    EXPECT_TRUE(run1.reports.empty());

    recorder::FileJournalStore store2;
    ScenarioFlight run2(Parse(CircuitText()), "journal_finish_second");
    run2.Window().SetReportFolder(run1.Folder().string());
    run2.journal = &store2;
    run2.AdvanceMs(200 * 1000);  // on the ground at the arrival
    (void)run2.Fly();
    ASSERT_EQ(run2.reports.size(), 1U);
    EXPECT_EQ(testsupport::DecodeReportFile(run2.reports[0]).json, keptJson_);
    EXPECT_TRUE(JournalFiles(run1.Folder()).empty());
    // The report and, beside it, the landing file, both from the journal.
    EXPECT_EQ(ScenarioFlight::FilesIn(run1.Folder()), run2.WrittenFiles());
    ASSERT_EQ(run2.landingFiles.size(), 1U);
    std::ifstream in(run2.landingFiles[0], std::ios::binary);
    const std::optional<landing::LandingResult> landing = landing::ParseLandingJson(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    ASSERT_TRUE(landing.has_value());
    EXPECT_EQ(landing->contacts.size(), 1U);
    EXPECT_EQ(Count(run2.codes, 11), 0);
  }
  // The report written, the journal's removal refused (retried every tick,
  // refused every time), with or without journals started afresh (each of
  // which could not remove the one it replaced): the next start at the
  // arrival removes them all and writes nothing.
  for (const uint64_t rotate : {recorder::kJournalRotateBytes, uint64_t{16 * 1024}}) {
    SCOPED_TRACE(testing::Message() << "started afresh every " << rotate << " bytes");
    StubbornStore store1(rotate);
    ScenarioFlight run1(Parse(CircuitText()), "journal_finish_stubborn");
    run1.journal = &store1;
    (void)run1.Fly();
    store1.Close();
    ASSERT_EQ(run1.reports.size(), 1U);
    EXPECT_GT(store1.removals, 100);
    ASSERT_EQ(JournalFiles(run1.Folder()).size() > 1, rotate != recorder::kJournalRotateBytes);

    recorder::FileJournalStore store2;
    ScenarioFlight run2(Parse(CircuitText()), "journal_finish_arrival");
    run2.Window().SetReportFolder(run1.Folder().string());
    run2.journal = &store2;
    run2.AdvanceMs(200 * 1000);
    (void)run2.Fly();
    EXPECT_TRUE(run2.reports.empty());
    EXPECT_EQ(Count(run2.codes, 11), 0);
    EXPECT_TRUE(JournalFiles(run1.Folder()).empty());
    EXPECT_EQ(ScenarioFlight::FilesIn(run1.Folder()), run1.WrittenFiles());
    EXPECT_EQ(testsupport::DecodeReportFile(run1.reports[0]).json, keptJson_);
  }
}

// ---- A record larger than one entry -----------------------------------------

// A long flight's record (well past the 1 MiB an entry may hold) started
// afresh in a new journal: the new journal holds all of it, the old one goes
// only then, and a kill right after resumes the whole record.
TEST(JournalFreshStart, ARecordOfAnySizeSurvivesAFreshStart) {
  testsupport::ScenarioFlight folderOwner(Parse(CircuitText()), "journal_big");
  const std::string folder = folderOwner.Folder().string();
  recorder::RecorderState state;
  state.record = JSON::NewFlightRecord();
  state.record.start_rec->Acft = "Ventora Test Twin";
  state.lastAircraftTitle = "Ventora Test Twin";
  state.tickTime = ScenarioFlight::kStartMs / 1000;
  state.iCntTrack = 1;
  recorder::SimSnapshot snap;
  snap.iNotReady = 0;
  snap.iInMenu = 0;
  snap.dLat = 45.0;
  snap.dLon = 5.0;
  snap.iIAS = 120;
  const std::string firstJournal = [&] {
    recorder::FileJournalStore store(64 * 1024);
    recorder::JournalKeeper keeper(&store);
    keeper.Begin(folder, "", state.tickTime);
    // Six hours below FL150: a sample every 2 s, 10,800 of them.
    for (int i = 0; i < 10800; ++i) {
      JSON::Json_track& t = JSON::AppendTrack(state.record, state.iCntTrack);
      t = JSON::Json_track{state.tickTime,
                           45.0 + i * 1.2345678e-5,
                           5.0 - i * 1.2345678e-5,
                           8000 + i % 700,
                           8000 + i % 700,
                           0,
                           0};
      state.tickTime += 2;
    }
    const std::string before = store.OpenPath();
    keeper.AfterTick(state, snap, 1, true);  // past 64 KiB: started afresh
    EXPECT_NE(store.OpenPath(), before);
    EXPECT_FALSE(fs::exists(before));  // the old one went once the new one was durable
    return store.OpenPath();
  }();
  ASSERT_GT(report::ToJson(state.record).size(), report::kJournalMaxPayload);
  const report::JournalContents contents = report::ReadJournal(firstJournal);
  ASSERT_EQ(contents.code, report::JournalReadCode::kOk) << contents.message;
  ASSERT_FALSE(contents.entries.empty());
  EXPECT_EQ(contents.entries[0].type, recorder::kEntryRecord);
  const auto point = recorder::ReadJournalPoint(contents.entries);
  ASSERT_TRUE(point.has_value());
  EXPECT_EQ(report::ToJson(point->record), report::ToJson(state.record));
  EXPECT_EQ(point->title, "Ventora Test Twin");
}

// While a fresh start writes the new journal, and for as long as it keeps
// failing, the journal it replaces stays locked: another recorder lists
// neither, so it can neither resume the flight nor set it aside. Removed,
// the replaced journal is released first.
TEST(JournalFreshStart, TheReplacedJournalStaysLockedUntilRemoved) {
  testsupport::ScenarioFlight folderOwner(Parse(CircuitText()), "journal_replaced_lock");
  const std::string folder = folderOwner.Folder().string();
  recorder::FileJournalStore store;
  ASSERT_TRUE(store.Create(folder, 1000));
  const std::string replaced = store.OpenPath();
  ASSERT_TRUE(store.Append(recorder::kEntryState, 1000, "{}"));
  ASSERT_TRUE(store.Sync());
  ASSERT_TRUE(store.Create(folder, 1001));  // the fresh start
  const std::string fresh = store.OpenPath();
  ASSERT_NE(fresh, replaced);
  store.Discard();  // the fresh start failed: its journal goes, the old one stays
  ASSERT_TRUE(store.Remove(fresh));

  recorder::FileJournalStore other;
  EXPECT_TRUE(other.Find(folder).empty()) << "the replaced journal is still held";
  EXPECT_TRUE(fs::exists(replaced));

  EXPECT_TRUE(store.Remove(replaced));
  EXPECT_FALSE(fs::exists(replaced));
}

// A six-hour flight below FL150 (a sample every 2 s) through the real loop:
// the journal starts afresh after about 4.6 hours; killed at 5 h 50 min
// and started again a minute later, the flight resumes into one report that
// holds every sample journalled before the kill.
TEST(JournalFreshStart, SixHourFlightKilledAfterTheFreshStartResumes) {
  Timeline t;
  t.Set(12, "radio_alt 60\nalt_msl 880\naltimeter 880\n");
  t.Set(30, "alt_msl 8000\naltimeter 8000\nradio_alt 7200\nias 140\nvs 0\nposition 45.0 5.0\n");
  t.Set(21600, "alt_msl 8000\naltimeter 8000\nradio_alt 7200\nposition 45.0 5.0\n");
  t.Set(21700, "alt_msl 870\naltimeter 870\nradio_alt 50\nvs -500\nias 120\n");
  t.Set(21704, "on_ground 1\nradio_alt 0\nalt_msl 820\naltimeter 820\nvs 0\nias 0\n");
  t.Set(22000, "ias 0\n");
  // A durable write every counted second for six hours: on a RAM disk when
  // there is one (the test is about the journal's content, not the disk).
  SecondRun how;
  if (fs::is_directory("/dev/shm")) {
    how.folder = fs::path("/dev/shm") / ("fr_journal_six_hours_" + std::to_string(::getpid()));
    fs::remove_all(how.folder);
    fs::create_directories(how.folder);
  }
  const Restart r =
      KillAndRestart(t.Text(), t.Text(), 21000, 21060, 0, {}, recorder::kJournalRotateBytes, how);
  if (!how.folder.empty()) fs::remove_all(how.folder);
  ASSERT_TRUE(r.point.has_value());
  EXPECT_TRUE(r.startedAfresh);
  ASSERT_EQ(r.reports.size(), 1U);
  const auto journaled = Present(r.point->record.tracks);
  const auto reported = Present(r.decoded[0].tracks);
  EXPECT_GT(journaled.size(), 10000U);
  ASSERT_GT(reported.size(), journaled.size());
  for (std::size_t i = 0; i < journaled.size(); ++i)
    EXPECT_EQ(Text(reported[i]), Text(journaled[i]));
  EXPECT_EQ(CountEvents(r.decoded[0], kRestartPrefix), 1);
  EXPECT_TRUE(r.journalsLeft.empty());
}

// ---- Damaged and foreign journals ----------------------------------------------

// What a restart makes of the journal folder as the killed run left it,
// changed in one way each; the genuine journal may be in the report folder
// or in the default one.
TEST(JournalDamage, EachDamagedOrForeignFileGivesItsOutcome) {
  const std::string circuit = CircuitText();
  enum class Outcome { kResumed, kResumedEarlier, kRefused };
  struct Case {
    const char* name;
    // Changes the folders; `journal` is the genuine journal, `reports` and
    // `defaults` the two report folders.
    std::function<void(const fs::path& journal, const fs::path& reports, const fs::path& defaults)>
        meddle;
    Outcome outcome;
    std::size_t asideAfter;  // files set aside afterwards, both folders
  };
  const auto flip = [](const fs::path& file, std::uintmax_t at) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    char byte = 0;
    f.get(byte);
    f.seekp(static_cast<std::streamoff>(at));
    f.put(static_cast<char>(byte ^ 0x20));
  };
  const auto write = [](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  };
  const Case cases[] = {
      {"untouched", [](auto&, auto&, auto&) {}, Outcome::kResumed, 0},
      // A bad sector in the middle: the prefix before it resumes.
      {"bad middle frame", [&](const fs::path& j, auto&, auto&) { flip(j, fs::file_size(j) / 2); },
       Outcome::kResumedEarlier, 0},
      {"torn tail",
       [](const fs::path& j, auto&, auto&) { fs::resize_file(j, fs::file_size(j) - 30); },
       Outcome::kResumed, 0},
      {"header changed", [&](const fs::path& j, auto&, auto&) { flip(j, 20); }, Outcome::kRefused,
       1},
      // A newer file that is not a journal, in the other folder: judged with
      // the genuine one, set aside, and the genuine one resumes.
      {"stray newer .jnl in the other folder",
       [&](auto&, auto&, const fs::path& defaults) {
         write(defaults / ".journal" / "20991231235959-0000000000000000.jnl", "not a journal");
       },
       Outcome::kResumed, 1},
      {"stray older .jnl in the same folder",
       [&](auto&, const fs::path& reports, auto&) {
         write(reports / ".journal" / "20000101000000-0000000000000000.jnl", "not a journal");
       },
       Outcome::kResumed, 1},
      // Names the store never lists: folders, links, FIFOs, a half-created
      // journal, an unrelated file.
      {"hostile names",
       [&](auto&, const fs::path& reports, const fs::path& defaults) {
         fs::create_directories(reports / ".journal" / "20991231235959-1111111111111111.jnl");
         fs::create_symlink("/etc/passwd",
                            defaults / ".journal" / "20991231235959-2222222222222222.jnl");
         ASSERT_EQ(::mkfifo((reports / ".journal" / "20991231235959-3333.jnl").c_str(), 0600), 0);
         write(reports / ".journal" / ".20991231235959-4444444444444444.jnl.new", "");
         write(defaults / ".journal" / "notes.txt", "kept");
       },
       Outcome::kResumed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder::FileJournalStore store1;
    ScenarioFlight run1(Parse(circuit), "journal_damage_first");
    const fs::path defaults = run1.Folder() / "default";
    fs::create_directories(defaults / ".journal");
    run1.journal = &store1;
    KillAt(run1, 40);
    EXPECT_THROW((void)run1.Fly(), Killed);
    store1.Close();
    const std::vector<std::string> journals = JournalFiles(run1.Folder());
    ASSERT_EQ(journals.size(), 1U);
    const auto undamaged = recorder::ReadJournalPoint(report::ReadJournal(journals[0]).entries);
    ASSERT_TRUE(undamaged.has_value());
    c.meddle(journals[0], run1.Folder(), defaults);

    recorder::FileJournalStore store2;
    ScenarioFlight run2(Parse(circuit), "journal_damage_second");
    run2.Window().SetReportFolder(run1.Folder().string());
    run2.Window().SetDefaultReportFolder(defaults.string());
    run2.journal = &store2;
    run2.AdvanceMs(45 * 1000);
    KillAt(run2, 50);
    EXPECT_THROW((void)run2.Fly(), Killed);
    store2.Close();
    std::optional<recorder::JournalPoint> resumed;
    for (const std::string& path : store2.Find(run1.Folder().string())) {
      auto point = recorder::ReadJournalPoint(report::ReadJournal(path).entries);
      if (point) resumed = std::move(point);
    }
    std::size_t aside = 0;
    for (const fs::path& folder : {run1.Folder() / ".journal", defaults / ".journal"}) {
      for (const std::string& file : ScenarioFlight::FilesIn(folder))
        aside += file.size() > 6 && file.substr(file.size() - 6) == ".aside" ? 1 : 0;
    }
    EXPECT_EQ(aside, c.asideAfter);
    if (c.outcome == Outcome::kRefused) {
      EXPECT_EQ(Count(run2.codes, recorder::kCodeResumeUnreadable), 1);
      EXPECT_FALSE(resumed.has_value());
      continue;
    }
    EXPECT_EQ(Count(run2.codes, recorder::kCodeResumeUnreadable), 0);
    ASSERT_TRUE(resumed.has_value());
    const auto events = Present(resumed->record.event);
    ASSERT_FALSE(events.empty());
    const std::string restart = events.back().event;
    ASSERT_EQ(restart.rfind(kRestartPrefix, 0), 0U) << restart;
    const int64_t away = std::stoll(restart.substr(std::string(kRestartPrefix).size()));
    const int64_t undamagedAway = events.back().TS - undamaged->hostTime;
    if (c.outcome == Outcome::kResumedEarlier) {
      EXPECT_GT(away, undamagedAway);
    } else {
      EXPECT_LE(away, undamagedAway + 1);
    }
  }
}

}  // namespace
}  // namespace fr
