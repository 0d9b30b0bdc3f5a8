// The flight journal: an append-only, encrypted and authenticated file in a
// hidden sub-folder of the report folder (<reportFolder>/.journal/), holding
// what the recorder needs to rebuild a flight after the program itself
// stopped. The store knows nothing of what an entry means: an entry is a type
// byte, a host time and opaque payload bytes, which the recorder defines.
// docs/journal.md describes the file format and what the reader refuses.
//
// Paths are UTF-8 on every platform (UTF-16 at each Win32 call). Nothing here
// throws except std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fr::report {

// The name of the journal's sub-folder inside the report folder.
inline constexpr std::string_view kJournalFolderName = ".journal";
// The largest journal file ReadJournal accepts; JournalWriter::Append refuses
// an entry that would make the file larger.
inline constexpr std::size_t kJournalMaxFileSize = std::size_t{64} << 20;
// The largest payload of one entry.
inline constexpr std::size_t kJournalMaxPayload = std::size_t{1} << 20;

struct JournalEntry {
  uint8_t type = 0;
  int64_t hostTime = 0;
  std::string payload;
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

enum class JournalReadCode {
  kOk,          // `entries` holds every entry up to the last whole one
  kTampered,    // the file was changed by someone other than the writer
  kUnreadable,  // the file cannot be opened or read, or is larger than the cap
};

struct JournalContents {
  JournalReadCode code = JournalReadCode::kOk;
  // Every authenticated entry, in the order written, up to the last whole
  // one. Empty unless `code` is kOk.
  std::vector<JournalEntry> entries;
  // Bytes after the last whole entry were dropped: a write cut short by the
  // end of the process or of the machine, or a damaged frame (a bad sector,
  // a page the disk lost), which ends the readable prefix like a torn tail.
  bool tornTail = false;
  // How many bytes were dropped behind the readable prefix.
  std::size_t droppedBytes = 0;
  // One English line for logs and tests when `code` is not kOk.
  std::string message;
};

// One open journal file. Appends go through to the operating system at once;
// Sync() makes them durable. Not thread-safe: one thread writes a journal.
class JournalWriter {
 public:
  // Creates <reportFolder>/.journal/ (and the report folder) when missing,
  // hidden on Windows, and a new journal file in it named after `hostTime`
  // (seconds since 1970-01-01 00:00:00 UTC) and a random journal id. The
  // file is locked for the writer's whole life before it gets its name, and
  // its header is durable when this returns. Null and `*error` set (when
  // `error` is not null) on failure.
  static std::unique_ptr<JournalWriter> Create(const std::string& reportFolder, int64_t hostTime,
                                               std::string* error);
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Encrypts and authenticates one entry and writes it at the end of the
  // file (handed to the OS, not yet durable). False when the payload is
  // larger than kJournalMaxPayload, the file would grow past
  // kJournalMaxFileSize, or the write failed; after a failed write or flush
  // every later Append and Sync fails too, so a partly written entry can
  // only ever be the file's last bytes.
  bool Append(uint8_t type, int64_t hostTime, std::string_view payload);
  // fdatasync / FlushFileBuffers of everything appended so far. Does nothing
  // (and counts nothing) when nothing was appended since the last Sync.
  bool Sync();
  [[nodiscard]] const std::string& Path() const;
  // The number of flushes to the disk made by Sync (the header's flush in
  // Create not counted).
  [[nodiscard]] uint64_t SyncCount() const;
  // The error text of the last failed Append or Sync.
  [[nodiscard]] const std::string& LastError() const;

 private:
  class State;
  explicit JournalWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Reads and checks a whole journal. The entries are the readable prefix: up
// to the first frame that is cut short, damaged or out of its place. Bounded: a file above
// kJournalMaxFileSize is refused before it is read; the time is linear in
// the file's size.
JournalContents ReadJournal(const std::string& path);

// The unfinished journals in <reportFolder>/.journal/ (full paths), oldest
// first. Journals set aside are not listed, nor a journal that a live
// writer (this process or another) holds locked: a flight being recorded is
// never read, resumed or set aside by anyone else.
std::vector<std::string> FindJournals(const std::string& reportFolder);

// The journal's file name without its folder (its stem starts with the
// creation time, so names sort oldest first across folders).
std::string JournalFileName(const std::string& path);

// True when a file (or anything) has the name `path` (UTF-8).
bool FileExists(const std::string& path);

// True when a live writer holds the journal at `path` locked.
bool JournalInUse(const std::string& path);

// Renames a journal so that FindJournals never lists it again; it stays in
// the journal folder. Refused (false) while a writer holds it. `*newPath`
// (when not null) receives its new path.
bool SetJournalAside(const std::string& path, std::string* newPath);

// Deletes a journal file and makes the deletion durable. True when it is
// gone (also when it was not there).
bool RemoveJournal(const std::string& path);

// Deletes the journals set aside in <reportFolder>/.journal/ that were
// created more than `maxAgeSeconds` before `now` (host seconds since 1970
// UTC, from the name), then the oldest ones beyond the newest `keep`.
// Returns how many were removed.
int PruneAsideJournals(const std::string& reportFolder, int64_t now, int64_t maxAgeSeconds,
                       std::size_t keep);

// Deletes, in the report folder, the temporary files an interrupted atomic
// report write may leave (".<name>.<pid>.<counter>.tmp"), except those of
// the running process. Returns how many were removed.
int RemoveOrphanTempFiles(const std::string& reportFolder);

}  // namespace fr::report
