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
// tick decides whether that flight goes on (ResumeDecision); after the
// report file is written, or a crash ended the flight, the journal is
// removed.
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

#include "recorder/snapshot.h"
#include "recorder/state.h"
#include "report/journal.h"
#include "report/record.h"

namespace fr::recorder {

// A journal that has grown past this many bytes is started afresh (the whole
// record, then the state) at its next durable write, so that a day-long
// flight stays far below the store's file size cap.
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
  // Opens a new journal in folder, closing the one open; false when it
  // cannot be created.
  virtual bool Create(const std::string& folder, int64_t hostTime) = 0;
  virtual bool Append(uint8_t type, int64_t hostTime, std::string_view payload) = 0;
  virtual bool Sync() = 0;
  // The open journal's path; empty when none is open.
  [[nodiscard]] virtual std::string OpenPath() const = 0;
  // Closes the open journal (the file stays).
  virtual void Close() = 0;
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
  bool Remove(const std::string& path) override;
  bool Create(const std::string& folder, int64_t hostTime) override;
  bool Append(uint8_t type, int64_t hostTime, std::string_view payload) override;
  bool Sync() override;
  [[nodiscard]] std::string OpenPath() const override;
  void Close() override;
  // Durable writes made so far, over every journal this store opened.
  [[nodiscard]] uint64_t SyncCount() const;

 private:
  uint64_t rotateBytes_;
  std::unique_ptr<report::JournalWriter> writer_;
  uint64_t closedSyncs_ = 0;
};

// Entry types of the journal.
inline constexpr uint8_t kEntryBlock = 1;   // "name\n" + the block's JSON text
inline constexpr uint8_t kEntryEvent = 2;   // "index\n" + the event's JSON text
inline constexpr uint8_t kEntryTrack = 3;   // "index\n" + the sample's JSON text
inline constexpr uint8_t kEntryState = 4;   // JSON object of the recorder values
inline constexpr uint8_t kEntryRecord = 5;  // the whole record's JSON text (after a resume)

// What a journal holds at its last state entry.
struct JournalPoint {
  JSON::Json_record record;
  std::string statePayload;  // the last state entry, applied by Resume
  int32_t family = 0;        // 1 FSUIPC, 2 X-Plane
  std::string title;         // aircraft title, bytes as the simulator gave them
  double lat = 0.0;
  double lon = 0.0;
  int32_t ias = 0;
  int64_t hostTime = 0;  // host seconds of the last state entry
};

// Rebuilds the record and the state from a journal's entries, up to the last
// state entry. No value when there is no whole group or an entry cannot be
// read.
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
};

inline constexpr int64_t kResumeMaxAgeSeconds = 2 * 3600;
inline constexpr double kResumeMinSpeedKt = 250.0;
inline constexpr double kResumeMarginNm = 5.0;

// Great-circle distance in nautical miles.
[[nodiscard]] double DistanceNm(double lat1, double lon1, double lat2, double lon2);

// The rules for the simulator as it is now (ready and out of its menus).
[[nodiscard]] ResumeRefusal CheckResume(const JournalPoint& point, int32_t family,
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

  // At the loop's start: removes orphan temporary report files and finds the
  // newest unfinished journal in the folders (the report folder, then the
  // default one); older ones are set aside.
  void LookForUnfinished(const std::vector<std::string>& folders);
  [[nodiscard]] bool HasPending() const { return pending_.has_value(); }
  // The pending journal, read; no value when it cannot be resumed at all.
  [[nodiscard]] const std::optional<JournalPoint>& PendingPoint() const { return pendingPoint_; }
  // The pending journal will not be resumed: set aside, never used again.
  void SetPendingAside();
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
  // The flight is over (report written or crash): the journal is removed and
  // nothing more is written.
  void End();

  [[nodiscard]] bool Active() const { return active_; }

 private:
  void WriteState(const RecorderState& state, const SimSnapshot& snap, int32_t family);
  bool Open(const std::string& folder, const std::string& fallbackFolder, int64_t now);
  bool Append(uint8_t type, int64_t time, std::string_view payload);
  // A new journal holding the whole record and the state; the journal it
  // replaces is removed once the new one is durable.
  void StartWithWholeRecord(const RecorderState& state, const SimSnapshot& snap, int32_t family,
                            const std::string& folder, const std::string& fallbackFolder);

  JournalStore* store_;
  std::optional<std::string> pending_;
  std::optional<JournalPoint> pendingPoint_;
  std::string previous_;  // resumed journal, removed once the new one holds a group
  bool active_ = false;
  bool ended_ = false;
  int32_t journaledEvents_ = 0;
  int32_t journaledTracks_ = 0;
  std::array<std::string, 7> blockTexts_;
  int64_t lastSyncSecond_ = -1;
  uint64_t bytes_ = 0;       // written into the open journal, about
  uint64_t freshBytes_ = 0;  // of which the whole record it started with
  std::string openFolder_;   // where the open journal is
};

}  // namespace fr::recorder
