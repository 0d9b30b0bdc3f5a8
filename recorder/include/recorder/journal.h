// The flight journal as the recording loop keeps it: while a flight is
// recorded, every good recording tick that counted a new second, added an
// event or a track sample, or captured a block appends one group to an
// append-only file in the report folder: the new events, the new track
// samples, every block whose text changed, then one state entry (the
// recorder values that decide what happens next, the family, the aircraft,
// the last position and IAS). Reading keeps the entries up to the last state
// entry: a group cut short is dropped like a torn tail.
//
// When the program starts and finds an unfinished journal, the first good
// ticks decide whether that flight goes on (CheckResume); before the report
// file is written a finish entry naming it is made durable, and after it is
// written, or a crash ended the flight, the journal is removed. A journal
// that ends with a finish entry is never resumed: removed when its report
// exists, else the report is written from it.
//
// Thread: the worker thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/environment.h"
#include "recorder/snapshot.h"
#include "recorder/state.h"
#include "report/journal.h"
#include "report/record.h"

namespace fr::recorder {

// A journal that has grown past this many bytes is started afresh (the whole
// record, one entry per block, event and track sample, then the state) at
// its next durable write, so that a day-long flight stays far below the
// store's file size cap. The old journal goes once the new one holds all of
// it durably.
inline constexpr uint64_t kJournalRotateBytes = uint64_t{16} << 20;

// The journal files as the loop reaches them; FileJournalStore uses the
// report library's encrypted store, tests may substitute their own.
class JournalStore {
 public:
  virtual ~JournalStore() = default;
  [[nodiscard]] virtual std::vector<std::string> Find(const std::string& folder) = 0;
  virtual int RemoveOrphanTempFiles(const std::string& folder) = 0;
  [[nodiscard]] virtual report::JournalContents Read(const std::string& path) = 0;
  virtual bool SetAside(const std::string& path) = 0;
  virtual bool Remove(const std::string& path) = 0;
  // True when a file has the name `path` (a report named by a finish entry).
  [[nodiscard]] virtual bool Exists(const std::string& path) = 0;
  // Deletes journals set aside in folder that are too old or too many.
  virtual int PruneAside(const std::string& folder, int64_t now) = 0;
  // Opens a new journal in folder; false when it cannot be created. The one
  // open until then is closed, or, in a store that locks its journals, kept
  // locked (a live flight no other recorder may take) until it is removed.
  virtual bool Create(const std::string& folder, int64_t hostTime) = 0;
  virtual bool Append(uint8_t type, int64_t hostTime, std::string_view payload) = 0;
  virtual bool Sync() = 0;
  // The open journal's path; empty when none is open.
  [[nodiscard]] virtual std::string OpenPath() const = 0;
  // Closes every journal this store holds open (the files stay).
  virtual void Close() = 0;
  // Closes the journal being written (a fresh start that failed, about to
  // be removed) but keeps the one it was to replace, and its lock.
  virtual void Discard() { Close(); }
  // The size past which the keeper starts a journal afresh.
  [[nodiscard]] virtual uint64_t RotateBytes() const { return kJournalRotateBytes; }
};

// The report library's journal files (report/journal.h).
class FileJournalStore final : public JournalStore {
 public:
  explicit FileJournalStore(uint64_t rotateBytes = kJournalRotateBytes)
      : rotateBytes_(rotateBytes) {}
  [[nodiscard]] uint64_t RotateBytes() const override { return rotateBytes_; }
  std::vector<std::string> Find(const std::string& folder) override;
  int RemoveOrphanTempFiles(const std::string& folder) override;
  report::JournalContents Read(const std::string& path) override;
  bool SetAside(const std::string& path) override;
  // Removes a journal; the replaced one this store still holds is closed
  // first.
  bool Remove(const std::string& path) override;
  bool Exists(const std::string& path) override;
  int PruneAside(const std::string& folder, int64_t now) override;
  bool Create(const std::string& folder, int64_t hostTime) override;
  bool Append(uint8_t type, int64_t hostTime, std::string_view payload) override;
  bool Sync() override;
  [[nodiscard]] std::string OpenPath() const override;
  void Close() override;
  void Discard() override;
  // Durable writes made so far, over every journal this store opened.
  [[nodiscard]] uint64_t SyncCount() const;

 private:
  uint64_t rotateBytes_;
  std::unique_ptr<report::JournalWriter> writer_;
  // The journal a fresh start replaces: kept open, so its lock keeps a second
  // recorder away, until the new one holds the whole flight and this one is
  // removed (or the store ends).
  std::unique_ptr<report::JournalWriter> replaced_;
  uint64_t closedSyncs_ = 0;
};

// Entry types of the journal.
inline constexpr uint8_t kEntryBlock = 1;  // "name\n" + the block's JSON text
inline constexpr uint8_t kEntryEvent = 2;  // "index\n" + the event's JSON text
inline constexpr uint8_t kEntryTrack = 3;  // "index\n" + the sample's JSON text
inline constexpr uint8_t kEntryState = 4;  // JSON object of the recorder values
// The record without its events and track samples, which follow it one
// entry each (a journal started afresh).
inline constexpr uint8_t kEntryRecord = 5;
// The report's path (UTF-8), durable before the report is written; empty
// when the flight ended without a report (a crash).
inline constexpr uint8_t kEntryFinish = 6;
// The file name of the journal this one replaces (started afresh, or a
// resumed flight's): all of it is in this one, so it is removed, never
// resumed, wherever it is found.
inline constexpr uint8_t kEntryReplaces = 7;

// Journals set aside are kept this long, and at most this many per folder.
inline constexpr int64_t kAsideMaxAgeSeconds = int64_t{30} * 86400;
inline constexpr std::size_t kAsideKeep = 20;

// What a journal holds at its last state entry.
struct JournalPoint {
  JSON::Json_record record;
  std::string statePayload;  // the last state entry, applied by Resume
  int32_t family = 0;        // 1 FSUIPC, 2 X-Plane
  std::string title;         // aircraft title, bytes as the simulator gave them
  // The last ready snapshot's values.
  double lat = 0.0;
  double lon = 0.0;
  int32_t ias = 0;         // kt
  int32_t altitude = 0;    // ft MSL
  int32_t wind = 0;        // kt
  double simRate = 1.0;    // the simulation rate
  int64_t simMinute = -1;  // simulator UTC clock, minutes since 1970; -1 unknown
  // Ground speed between the last journalled positions (kt of host time);
  // 0 when the journal holds no two far enough apart.
  double trackSpeedKt = 0.0;
  int64_t hostTime = 0;  // host seconds of the last state entry
  // The flight was over: a finish entry follows the last state entry.
  bool finished = false;
  std::string reportPath;  // the last finish entry's report; empty after a crash
  // Every finish entry's report, in order (a report retried in another
  // folder names each).
  std::vector<std::string> reportPaths;
  // The file names of the journals this one replaces.
  std::vector<std::string> replaces;
  int64_t finishTime = 0;  // the finish entry's host time (the report's name)
};

// Rebuilds the record and the state from a journal's entries, up to the last
// state entry (and the finish entry behind it). No value when there is no
// whole group or an entry cannot be read.
[[nodiscard]] std::optional<JournalPoint> ReadJournalPoint(
    const std::vector<report::JournalEntry>& entries);

// Why an unfinished flight is not resumed.
enum class ResumeRefusal {
  kNone,
  kOtherAircraft,
  kOtherFamily,
  kTooOld,
  kTooFar,
  kUnreadable,  // unreadable, altered, or holding no whole group
  // Not a refusal: the simulator shows no aircraft title for now (it is
  // reloading one); the rules are asked again at the next tick.
  kUndecided,
};

inline constexpr int64_t kResumeMaxAgeSeconds = 2 * 3600;
// The ground speed estimate is multiplied by this, and this distance added.
inline constexpr double kResumeSpeedMargin = 1.25;
inline constexpr double kResumeMarginNm = 5.0;
// The simulator clock shows whole minutes: its elapsed time is taken this
// much longer for the distance.
inline constexpr int64_t kResumeClockSlackSeconds = 60;
// A rule must fail on this many ready ticks in a row (about 2 s) before the
// flight is refused: a simulator that has just loaded may show a stale
// position or title for a moment.
inline constexpr int kResumeRefusalTicks = 10;

// Great-circle distance in nautical miles.
[[nodiscard]] double DistanceNm(double lat1, double lon1, double lat2, double lon2);
// True airspeed (kt) from indicated airspeed (kt) and altitude (ft), in the
// standard atmosphere.
[[nodiscard]] double TrueAirspeedKt(double iasKt, double altitudeFt);
// Minutes since 1970 of a simulator date and UTC clock; -1 when the date is
// not plausible.
[[nodiscard]] int64_t SimulatorMinute(int32_t year, int32_t dayOfYear, int32_t hour,
                                      int32_t minute);

// A resume rule's verdict and its figures.
struct ResumeCheck {
  ResumeRefusal refusal = ResumeRefusal::kNone;
  int64_t hostElapsed = 0;   // host seconds since the journal's last entry
  int64_t simElapsed = -1;   // simulator clock seconds, -1 unknown
  int64_t age = 0;           // the larger of the two (simulator's at its rate)
  double groundSpeedKt = 0;  // the estimate, per hour of host time
  double distanceNm = 0;     // from the journal's last position
  double reachNm = 0;        // the farthest the aircraft may be
};

// The rules for the simulator as it is now (ready and out of its menus).
[[nodiscard]] ResumeCheck CheckResume(const JournalPoint& point, int32_t family,
                                      const SimSnapshot& snap, int64_t now);

// Keeps the journal of the one flight of a run; owned by the loop.
class JournalKeeper {
 public:
  // store may be null: no journal at all.
  explicit JournalKeeper(JournalStore* store) : store_(store) {}
  JournalKeeper(const JournalKeeper&) = delete;
  JournalKeeper& operator=(const JournalKeeper&) = delete;
  // Leaves the journal file in place (a stopped program resumes from it).
  ~JournalKeeper();

  // At the loop's start: removes orphan temporary report files and journals
  // set aside long ago, removes the journals of finished flights whose
  // report exists (the others wait for WriteFinishedReports), and finds the
  // newest unfinished journal of all the folders together (the report
  // folder, the default one); every other one is set aside. Journals held
  // by a live writer are not touched.
  void LookForUnfinished(const std::vector<std::string>& folders, int64_t now);
  // Writes the reports of finished flights whose journal outlived the write
  // of its report but not the report itself; each journal is removed once
  // its report is written. Returns how many were written.
  int WriteFinishedReports(ReportWriter& writer);
  [[nodiscard]] bool HasPending() const { return pending_.has_value(); }
  // The pending journal, read; no value when it cannot be resumed at all.
  [[nodiscard]] const std::optional<JournalPoint>& PendingPoint() const { return pendingPoint_; }
  // The pending journal will not be resumed: set aside, never used again.
  void SetPendingAside();
  // Counts a ready tick on which a rule refused the pending flight; true
  // once they have refused kResumeRefusalTicks ticks in a row.
  bool RefusedAgain() { return ++refusedTicks_ >= kResumeRefusalTicks; }
  void ResumeRulesHeld() { refusedTicks_ = 0; }
  // The pending flight goes on: state and record restored from it, the
  // restart event recorded at now; a new journal holding the whole record is
  // started in folder and the old one removed.
  void Resume(RecorderState& state, int64_t now, int32_t family, const SimSnapshot& snap,
              const std::string& folder, const std::string& fallbackFolder);

  // Recording starts: a new journal in folder (else in fallbackFolder).
  void Begin(const std::string& folder, const std::string& fallbackFolder, int64_t now);
  // After a good recording tick: commits a group when there is something new.
  void AfterTick(const RecorderState& state, const SimSnapshot& snap, int32_t family,
                 bool secondCounted);
  // Just before the report is written into folder under tickTime's name:
  // the record as it will be written, then a finish entry naming the
  // report, made durable.
  void BeforeReport(const RecorderState& state, const SimSnapshot& snap, int32_t family,
                    const std::string& folder, int64_t tickTime);
  // The flight is over (report written or crash): a crash is marked
  // finished, the journal is removed and nothing more is written. A removal
  // that fails is tried again at every later call (and at the next start).
  void End();

  [[nodiscard]] bool Active() const { return active_; }
  // The report is written but its landing file could not be: End() leaves
  // the journal, whose finish entry names the report, for the next start to
  // write the landing file from.
  void KeepForLandingFile() { keepForLandingFile_ = true; }

 private:
  void WriteState(const RecorderState& state, const SimSnapshot& snap, int32_t family);
  // The new events, samples and changed blocks, then the state.
  void WriteGroup(const RecorderState& state, const SimSnapshot& snap, int32_t family);
  // The values of the last ready snapshot, kept for the state entry.
  struct ReadyValues {
    double lat = 0.0;
    double lon = 0.0;
    int32_t ias = 0;
    int32_t altitude = 0;
    int32_t wind = 0;
    double simRate = 1.0;
  };
  void TakeReadyValues(const SimSnapshot& snap);
  [[nodiscard]] std::string StateTextOf(const RecorderState& state, int32_t family) const;
  void RetryRemovals();
  bool Open(const std::string& folder, const std::string& fallbackFolder, int64_t now);
  bool Append(uint8_t type, int64_t time, std::string_view payload);
  // A new journal holding the whole record and the state; the journal it
  // replaces is removed once the new one is durable.
  void StartWithWholeRecord(const RecorderState& state, const SimSnapshot& snap, int32_t family,
                            const std::string& folder, const std::string& fallbackFolder);

  JournalStore* store_;
  std::optional<std::string> pending_;
  std::optional<JournalPoint> pendingPoint_;
  int refusedTicks_ = 0;
  // Journals of finished flights whose report is missing.
  std::vector<std::pair<std::string, JournalPoint>> finished_;
  // Journals of finished flights whose report exists but whose landing
  // file does not.
  std::vector<std::pair<std::string, JournalPoint>> landingOnly_;
  std::vector<std::string> toRemove_;  // removals that failed, tried again
  ReadyValues ready_;
  bool freshStartFailed_ = false;
  std::string freshFolder_;  // where a fresh start that failed is tried again
  std::string freshFallback_;
  bool finishWritten_ = false;
  bool keepForLandingFile_ = false;
  std::string previous_;  // resumed journal, removed once the new one holds a group
  bool active_ = false;
  bool ended_ = false;
  int32_t journaledEvents_ = 0;
  int32_t journaledTracks_ = 0;
  uint64_t journaledLanding_ = 0;  // the landing analysis's revision last written
  std::array<std::string, 7> blockTexts_;
  int64_t lastSyncSecond_ = -1;
  uint64_t bytes_ = 0;       // written into the open journal, about
  uint64_t freshBytes_ = 0;  // of which the whole record it started with
  std::string openFolder_;   // where the open journal is
};

}  // namespace fr::recorder
