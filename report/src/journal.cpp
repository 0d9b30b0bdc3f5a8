// The journal's format, writer and reader (docs/journal.md, "File format").
#include "report/journal.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <new>

#include "report/atomic_file.h"
#include "report/auth.h"
#include "report/cipher.h"
#include "report/journal_file.h"
#include "report/journal_internal.h"
#include "report/report_file.h"
#include "report_key.h"

namespace fr::report {

namespace {

using internal::JournalKeys;
using internal::kJournalFrameHeadSize;
using internal::kJournalHeaderSize;
using internal::kJournalIdSize;
using internal::kJournalTagSize;

constexpr std::string_view kMagic(
    "\x89"
    "FRJ\r\n\x1a\n",
    8);
constexpr uint32_t kVersion = 1;
constexpr std::size_t kTypeAndTimeSize = 9;
// The largest ciphertext: the largest payload with its type, time and
// padding.
constexpr std::size_t kMaxCipherSize =
    ((kTypeAndTimeSize + kJournalMaxPayload) / kAesBlockSize + 1) * kAesBlockSize;
constexpr std::size_t kMinFrameSize = kJournalFrameHeadSize + kAesBlockSize + kJournalTagSize;

constexpr std::string_view kJournalExtension = ".jnl";
constexpr std::string_view kAsideExtension = ".aside";
// A journal being created: locked and given its header under this hidden
// name, then renamed to its own, so that nobody finds it unlocked or empty.
constexpr std::string_view kNewExtension = ".new";

// Domain labels: a header's tag and an entry's tag never cover the same bytes.
constexpr std::string_view kHeaderLabel = "H";
constexpr std::string_view kEntryLabel = "E";

void PutLe(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint64_t GetLe(std::string_view in, std::size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

std::string_view TagView(const Sha256Tag& tag) {
  return {reinterpret_cast<const char*>(tag.data()), tag.size()};
}

std::optional<std::string> EntryIv(const JournalKeys& keys, std::string_view journalId,
                                   std::string_view sequenceBytes) {
  const auto full = HmacSha256(keys.ivKey, {journalId, sequenceBytes});
  if (!full) return std::nullopt;
  return std::string(TagView(*full).substr(0, kAesBlockSize));
}

// One authenticated frame found at some offset of the file.
struct Frame {
  uint64_t sequence = 0;
  std::string_view sequenceBytes;
  std::string_view cipher;
  std::size_t size = 0;
};

// The frame at `at` when its length is possible, it lies wholly inside
// `bytes`, its sequence number is below `maxSequence` and its tag is right.
std::optional<Frame> AuthenticFrameAt(const JournalKeys& keys, std::string_view journalId,
                                      std::string_view bytes, std::size_t at,
                                      uint64_t maxSequence) {
  if (bytes.size() - at < kMinFrameSize) return std::nullopt;
  const uint64_t length = GetLe(bytes, at, 4);
  if (length < kAesBlockSize || length % kAesBlockSize != 0 || length > kMaxCipherSize) {
    return std::nullopt;
  }
  const std::size_t size = kJournalFrameHeadSize + length + kJournalTagSize;
  if (bytes.size() - at < size) return std::nullopt;
  const uint64_t sequence = GetLe(bytes, at + 4, 8);
  if (sequence >= maxSequence) return std::nullopt;
  const std::string_view head = bytes.substr(at, kJournalFrameHeadSize);
  const std::string_view cipher = bytes.substr(at + kJournalFrameHeadSize, length);
  const auto tag = HmacSha256(keys.macKey, {kEntryLabel, journalId, head, cipher});
  if (!tag || !EqualInConstantTime(TagView(*tag), bytes.substr(at + kJournalFrameHeadSize + length,
                                                               kJournalTagSize))) {
    return std::nullopt;
  }
  return Frame{sequence, head.substr(4, 8), cipher, size};
}

JournalContents Refused(JournalReadCode code, std::string message) {
  JournalContents contents;
  contents.code = code;
  contents.message = std::move(message);
  return contents;
}

std::string JoinPath(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string path = folder;
  if (!IsPathSeparator(path.back())) path.push_back(kPathSeparator);
  path.append(name);
  return path;
}

std::string JournalFolder(const std::string& reportFolder) {
  return JoinPath(reportFolder, kJournalFolderName);
}

std::string FolderOf(const std::string& path) {
  std::size_t cut = path.size();
  while (cut > 0 && !IsPathSeparator(path[cut - 1])) --cut;
  return path.substr(0, cut);
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  return out;
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

namespace internal {

JournalKeys::~JournalKeys() {
  WipeSecret(cipherKey.data(), cipherKey.size());
  WipeSecret(macKey.data(), macKey.size());
  WipeSecret(ivKey.data(), ivKey.size());
}

std::optional<JournalKeys> DeriveJournalKeys(std::string_view reportKey) {
  if (reportKey.size() != kAes256KeySize) return std::nullopt;
  const auto mac = HmacSha256(reportKey, {"journal authentication key"});
  const auto iv = HmacSha256(reportKey, {"journal iv key"});
  if (!mac || !iv) return std::nullopt;
  JournalKeys keys;
  keys.cipherKey.assign(reportKey);
  keys.macKey.assign(TagView(*mac));
  keys.ivKey.assign(TagView(*iv));
  return keys;
}

std::optional<JournalKeys> ProgramJournalKeys() {
  const ReportKey reportKey;
  return DeriveJournalKeys(reportKey.key());
}

std::optional<std::string> EncodeJournalHeader(const JournalKeys& keys, std::string_view journalId,
                                               int64_t created) {
  if (journalId.size() != kJournalIdSize) return std::nullopt;
  std::string header(kMagic);
  PutLe(header, kVersion, 4);
  header.append(journalId);
  PutLe(header, static_cast<uint64_t>(created), 8);
  const auto tag = HmacSha256(keys.macKey, {kHeaderLabel, header});
  if (!tag) return std::nullopt;
  header.append(TagView(*tag));
  return header;
}

std::optional<std::string> EncodeJournalEntry(const JournalKeys& keys, std::string_view journalId,
                                              uint64_t sequence, uint8_t type, int64_t hostTime,
                                              std::string_view payload) {
  if (payload.size() > kJournalMaxPayload || journalId.size() != kJournalIdSize) {
    return std::nullopt;
  }
  std::string plain;
  plain.reserve(kTypeAndTimeSize + payload.size());
  plain.push_back(static_cast<char>(type));
  PutLe(plain, static_cast<uint64_t>(hostTime), 8);
  plain.append(payload);

  std::string sequenceBytes;
  PutLe(sequenceBytes, sequence, 8);
  const auto iv = EntryIv(keys, journalId, sequenceBytes);
  if (!iv) return std::nullopt;
  const auto cipher = EncryptAes256Cbc(keys.cipherKey, *iv, plain, CipherPadding::Pkcs7);
  if (!cipher) return std::nullopt;

  std::string frame;
  frame.reserve(kJournalFrameHeadSize + cipher->size() + kJournalTagSize);
  PutLe(frame, cipher->size(), 4);
  frame.append(sequenceBytes);
  frame.append(*cipher);
  const auto tag = HmacSha256(keys.macKey, {kEntryLabel, journalId, frame});
  if (!tag) return std::nullopt;
  frame.append(TagView(*tag));
  return frame;
}

JournalContents DecodeJournal(const JournalKeys& keys, std::string_view bytes) {
  if (bytes.size() < kJournalHeaderSize) {
    // A header cut short: the writer stopped inside Create, before anything
    // could be appended.
    const std::size_t n = std::min(bytes.size(), kMagic.size());
    if (bytes.substr(0, n) != kMagic.substr(0, n)) {
      return Refused(JournalReadCode::kTampered, "not a journal (no journal header)");
    }
    JournalContents contents;
    contents.tornTail = true;
    return contents;
  }
  if (bytes.substr(0, kMagic.size()) != kMagic) {
    return Refused(JournalReadCode::kTampered, "not a journal (no journal header)");
  }
  const uint64_t version = GetLe(bytes, kMagic.size(), 4);
  if (version != kVersion) {
    return Refused(JournalReadCode::kUnreadable,
                   "journal version " + std::to_string(version) + " is not known");
  }
  const std::string_view signedHeader = bytes.substr(0, kJournalHeaderSize - kJournalTagSize);
  const auto headerTag = HmacSha256(keys.macKey, {kHeaderLabel, signedHeader});
  if (!headerTag) return Refused(JournalReadCode::kUnreadable, "out of memory");
  if (!EqualInConstantTime(TagView(*headerTag),
                           bytes.substr(kJournalHeaderSize - kJournalTagSize, kJournalTagSize))) {
    return Refused(JournalReadCode::kTampered,
                   "the journal header fails authentication (changed, or another key)");
  }
  const std::string_view journalId = bytes.substr(kMagic.size() + 4, kJournalIdSize);

  JournalContents contents;
  // No file of this size can hold a sequence number at or above this.
  const uint64_t maxSequence = bytes.size() / kMinFrameSize + 1;
  std::size_t at = kJournalHeaderSize;
  uint64_t expected = 0;
  try {
    while (at < bytes.size()) {
      // The readable prefix ends at the first frame that is cut short, does
      // not authenticate or is out of its place: a torn append, a bad
      // sector or a page the disk lost. What follows it is never read, as a
      // write-ahead log drops everything behind its first bad frame.
      const auto frame = AuthenticFrameAt(keys, journalId, bytes, at, maxSequence);
      if (!frame || frame->sequence != expected) break;
      const auto iv = EntryIv(keys, journalId, frame->sequenceBytes);
      if (!iv) return Refused(JournalReadCode::kUnreadable, "out of memory");
      const auto plain = DecryptAes256Cbc(keys.cipherKey, *iv, frame->cipher, CipherPadding::Pkcs7);
      // Authentic bytes that do not decrypt (written with a forged MAC key)
      // end the prefix too.
      if (!plain || plain->size() < kTypeAndTimeSize) break;
      JournalEntry entry;
      entry.type = static_cast<uint8_t>((*plain)[0]);
      entry.hostTime = static_cast<int64_t>(GetLe(*plain, 1, 8));
      entry.payload = plain->substr(kTypeAndTimeSize);
      contents.entries.push_back(std::move(entry));
      at += frame->size;
      ++expected;
    }
  } catch (const std::bad_alloc&) {
    return Refused(JournalReadCode::kUnreadable, "out of memory");
  }
  contents.tornTail = at < bytes.size();
  contents.droppedBytes = bytes.size() - at;
  return contents;
}

}  // namespace internal

// ---- Writer ----------------------------------------------------------------

class JournalWriter::State {
 public:
  std::unique_ptr<AppendFile> file;
  std::string path;
  std::string journalId;
  uint64_t nextSequence = 0;
  uint64_t size = 0;
  uint64_t syncCount = 0;
  bool dirty = false;
  bool broken = false;
  std::string lastError;
};

JournalWriter::JournalWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
JournalWriter::~JournalWriter() = default;

std::unique_ptr<JournalWriter> JournalWriter::Create(const std::string& reportFolder,
                                                     int64_t hostTime, std::string* error) {
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  const std::string folder = JournalFolder(reportFolder);
  if (std::string failure = CreateHiddenFolder(folder); !failure.empty()) {
    why = "cannot create the journal folder " + folder + ": " + failure;
    return nullptr;
  }
  SyncFolderEntries(reportFolder.empty() ? std::string(".") : reportFolder);

  auto state = std::make_unique<State>();
  state->journalId.resize(kJournalIdSize);
  if (!RandomBytes(state->journalId.data(), state->journalId.size())) {
    why = "no random bytes for the journal id";
    return nullptr;
  }
  std::string stamp = ReportFileName(hostTime);
  if (EndsWith(stamp, ".rpt")) stamp.resize(stamp.size() - 4);
  state->path =
      JoinPath(folder, stamp + "-" + Hex(std::string_view(state->journalId).substr(0, 8)) +
                           std::string(kJournalExtension));

  const auto keys = internal::ProgramJournalKeys();
  const auto header =
      keys ? internal::EncodeJournalHeader(*keys, state->journalId, hostTime) : std::nullopt;
  if (!header) {
    why = "cannot build the journal header (out of memory)";
    return nullptr;
  }
  const std::string fresh =
      JoinPath(folder, "." + JournalFileName(state->path)) + std::string(kNewExtension);
  state->file = AppendFile::Create(fresh, &why);
  if (!state->file) return nullptr;
  if (!state->file->Write(*header, &why) || !state->file->Sync(&why) ||
      !RenameNoReplace(fresh, state->path, &why)) {
    state->file.reset();
    RemoveFile(fresh, nullptr);
    return nullptr;
  }
  SyncFolderEntries(folder);
  state->size = header->size();
  return std::unique_ptr<JournalWriter>(new JournalWriter(std::move(state)));
}

bool JournalWriter::Append(uint8_t type, int64_t hostTime, std::string_view payload) {
  State& s = *state_;
  if (s.broken) {
    s.lastError = "the journal cannot be written after a failed write";
    return false;
  }
  if (payload.size() > kJournalMaxPayload) {
    s.lastError = "entry payload of " + std::to_string(payload.size()) + " bytes is too large";
    return false;
  }
  std::optional<std::string> frame;
  try {
    const auto keys = internal::ProgramJournalKeys();
    if (keys) {
      frame =
          internal::EncodeJournalEntry(*keys, s.journalId, s.nextSequence, type, hostTime, payload);
    }
  } catch (const std::bad_alloc&) {
    frame.reset();
  }
  if (!frame) {
    s.lastError = "cannot encrypt the journal entry (out of memory)";
    return false;
  }
  if (s.size + frame->size() > kJournalMaxFileSize) {
    s.lastError = "the journal is full (" + std::to_string(kJournalMaxFileSize) + " bytes)";
    return false;
  }
  if (!s.file->Write(*frame, &s.lastError)) {
    s.broken = true;
    return false;
  }
  s.size += frame->size();
  ++s.nextSequence;
  s.dirty = true;
  return true;
}

bool JournalWriter::Sync() {
  State& s = *state_;
  if (s.broken) {
    s.lastError = "the journal cannot be written after a failed write";
    return false;
  }
  if (!s.dirty) return true;
  if (!s.file->Sync(&s.lastError)) {
    // What was appended may or may not be on the disk; nothing more may follow.
    s.broken = true;
    return false;
  }
  s.dirty = false;
  ++s.syncCount;
  return true;
}

const std::string& JournalWriter::Path() const {
  return state_->path;
}

uint64_t JournalWriter::SyncCount() const {
  return state_->syncCount;
}

const std::string& JournalWriter::LastError() const {
  return state_->lastError;
}

// ---- Reader and folder housekeeping ------------------------------------------

JournalContents ReadJournal(const std::string& path) {
  std::string bytes;
  std::string error;
  try {
    switch (ReadFileCapped(path, kJournalMaxFileSize, &bytes, &error)) {
      case ReadCapped::kOk:
        break;
      case ReadCapped::kTooLarge:
      case ReadCapped::kFailed:
        return Refused(JournalReadCode::kUnreadable, error);
    }
    const auto keys = internal::ProgramJournalKeys();
    if (!keys) return Refused(JournalReadCode::kUnreadable, "out of memory");
    return internal::DecodeJournal(*keys, bytes);
  } catch (const std::bad_alloc&) {
    return Refused(JournalReadCode::kUnreadable, "out of memory");
  }
}

std::vector<std::string> FindJournals(const std::string& reportFolder) {
  const std::string folder = JournalFolder(reportFolder);
  std::vector<std::string> names;
  for (std::string& name : ListFiles(folder)) {
    if (name.size() > kJournalExtension.size() && name[0] != '.' &&
        EndsWith(name, kJournalExtension)) {
      names.push_back(std::move(name));
    }
  }
  // The names start with the creation time, year first: oldest first.
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) {
    std::string path = JoinPath(folder, name);
    // A live writer's journal belongs to its flight, which is not over.
    if (!FileLockedByWriter(path)) paths.push_back(std::move(path));
  }
  return paths;
}

std::string JournalFileName(const std::string& path) {
  return path.substr(FolderOf(path).size());
}

bool FileExists(const std::string& path) {
  return PathExists(path);
}

bool JournalInUse(const std::string& path) {
  return FileLockedByWriter(path);
}

bool SetJournalAside(const std::string& path, std::string* newPath) {
  if (FileLockedByWriter(path)) return false;
  const std::string folder = FolderOf(path);
  std::string base = path;
  if (EndsWith(base, kJournalExtension)) base.resize(base.size() - kJournalExtension.size());
  // The rename never replaces a file: a taken name makes it try the next,
  // without listing the folder again.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string target =
        base + (attempt == 0 ? "" : "." + std::to_string(attempt)) + std::string(kAsideExtension);
    std::string why;
    if (RenameNoReplace(path, target, &why)) {
      SyncFolderEntries(folder.empty() ? "." : folder);
      if (newPath != nullptr) *newPath = target;
      return true;
    }
    if (!PathExists(target)) return false;  // failed for another reason
  }
  return false;
}

bool RemoveJournal(const std::string& path) {
  if (!RemoveFile(path, nullptr)) return false;
  const std::string folder = FolderOf(path);
  SyncFolderEntries(folder.empty() ? "." : folder);
  return true;
}

namespace {

// Host seconds since 1970 of a journal name's leading "YYYYMMDDhhmmss".
std::optional<int64_t> NameTime(std::string_view name) {
  if (name.size() < 14 || !AllDigits(name.substr(0, 14))) return std::nullopt;
  const auto number = [&](std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (name[i] - '0');
    return value;
  };
  using namespace std::chrono;
  const year_month_day ymd{year{number(0, 4)}, month{static_cast<unsigned>(number(4, 2))},
                           day{static_cast<unsigned>(number(6, 2))}};
  if (!ymd.ok()) return std::nullopt;
  const int64_t days = sys_days{ymd}.time_since_epoch().count();
  return days * 86400 + number(8, 2) * 3600 + number(10, 2) * 60 + number(12, 2);
}

}  // namespace

int PruneAsideJournals(const std::string& reportFolder, int64_t now, int64_t maxAgeSeconds,
                       std::size_t keep) {
  const std::string folder = JournalFolder(reportFolder);
  std::vector<std::string> aside;
  int removed = 0;
  for (std::string& name : ListFiles(folder)) {
    // A journal whose creation was cut short before it got its name.
    if (name[0] == '.' &&
        EndsWith(name, std::string(kJournalExtension) + std::string(kNewExtension))) {
      const std::string path = JoinPath(folder, name);
      if (!FileLockedByWriter(path) && RemoveFile(path, nullptr)) ++removed;
      continue;
    }
    if (name[0] == '.' || !EndsWith(name, kAsideExtension)) continue;
    const std::optional<int64_t> created = NameTime(name);
    if (created && now - *created > maxAgeSeconds) {
      if (RemoveFile(JoinPath(folder, name), nullptr)) ++removed;
      continue;
    }
    aside.push_back(std::move(name));
  }
  // Newest first (names start with the creation time); unparsable names
  // sort as they are and go first when the count is over.
  std::sort(aside.rbegin(), aside.rend());
  for (std::size_t i = keep; i < aside.size(); ++i) {
    if (RemoveFile(JoinPath(folder, aside[i]), nullptr)) ++removed;
  }
  if (removed > 0) SyncFolderEntries(folder);
  return removed;
}

int RemoveOrphanTempFiles(const std::string& reportFolder) {
  // The atomic writer's temporary names: "." + report name + "." + process id
  // + "." + counter + ".tmp", the report name ending in ".rpt".
  const std::string ownPid = std::to_string(CurrentProcessId());
  int removed = 0;
  for (const std::string& name : ListFiles(reportFolder.empty() ? "." : reportFolder)) {
    if (name.size() < 2 || name[0] != '.' || !EndsWith(name, ".tmp")) continue;
    std::string_view rest = std::string_view(name).substr(1, name.size() - 1 - 4);
    const std::size_t counterDot = rest.rfind('.');
    if (counterDot == std::string_view::npos || !AllDigits(rest.substr(counterDot + 1))) continue;
    rest = rest.substr(0, counterDot);
    const std::size_t pidDot = rest.rfind('.');
    if (pidDot == std::string_view::npos || !AllDigits(rest.substr(pidDot + 1))) continue;
    if (rest.substr(pidDot + 1) == ownPid) continue;
    const std::string_view report = rest.substr(0, pidDot);
    if (report.size() <= 4 || !EndsWith(report, ".rpt")) continue;
    if (RemoveFile(JoinPath(reportFolder, name), nullptr)) ++removed;
  }
  return removed;
}

}  // namespace fr::report
