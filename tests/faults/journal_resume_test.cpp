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
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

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
  // Nothing but the report is left in the folder, as without a journal.
  EXPECT_EQ(keptEntries_, 1U);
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
};

// Flies `first` until killSeconds, cuts `tornBytes` off the journal, then
// flies `second` from restartSeconds into the same report folder.
Restart KillAndRestart(const std::string& first, const std::string& second, double killSeconds,
                       double restartSeconds, std::size_t tornBytes,
                       const std::function<void(const fs::path&)>& meddle = {},
                       uint64_t rotateBytes = recorder::kJournalRotateBytes) {
  Restart out;
  recorder::FileJournalStore store1(rotateBytes);
  ScenarioFlight run1(Parse(first), "journal_first");
  run1.journal = &store1;
  KillAt(run1, killSeconds);
  EXPECT_THROW((void)run1.Fly(), Killed);
  out.firstCodes = run1.codes;
  out.firstReports = run1.reports;
  store1.Close();  // the killed process's handles are gone
  const std::vector<std::string> journals = JournalFiles(run1.Folder());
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
  run2.Window().SetReportFolder(run1.Folder().string());
  run2.journal = &store2;
  run2.AdvanceMs(static_cast<int64_t>(restartSeconds * 1000.0));
  out.restartAt = run2.Seconds();
  (void)run2.Fly();
  out.codes = run2.codes;
  out.reports = run2.reports;
  for (const std::string& path : run2.reports) out.decoded.push_back(Decoded(path));
  out.journalsLeft = store2.Find(run1.Folder().string());
  for (const std::string& path : ScenarioFlight::FilesIn(run1.Folder()))
    if (fs::is_regular_file(path)) out.filesLeft.push_back(path);
  out.journalFolder = ScenarioFlight::FilesIn(run1.Folder() / ".journal");
  return out;
}

int Count(const std::vector<ScenarioFlight::Code>& codes, int32_t code) {
  return static_cast<int>(
      std::count_if(codes.begin(), codes.end(), [code](const auto& c) { return c.code == code; }));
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
    EXPECT_EQ(r.filesLeft.size(), 1U);  // the report alone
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

}  // namespace
}  // namespace fr
