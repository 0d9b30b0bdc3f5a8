#include "recorder/journal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "report/json.h"
#include "report/json_read.h"

namespace fr::recorder {

namespace {

using Json = nlohmann::json;

// The plain recorder values of the state entry. Flags that are always the
// same while a journal is kept (link open, recording, link not lost, report
// not written) and the window's two values are not stored.
// clang-format off
#define FR_JOURNAL_STATE_INTS(X) \
  X(fOFF) \
  X(fON) \
  X(f50ft) \
  X(fReportRetry) \
  X(iCntGA) \
  X(iCntTrack) \
  X(timerSec) \
  X(timerTick) \
  X(iIASPrev) \
  X(siRadioAltPrev) \
  X(iVSPrev) \
  X(iFuelCheck) \
  X(iTimeCompare) \
  X(iZFWCompare) \
  X(iDayCompare) \
  X(iYearCompare) \
  X(fSlew) \
  X(fPause) \
  X(fStall) \
  X(fOverspeed) \
  X(fCrash) \
  X(fCrashD) \
  X(fFuelI) \
  X(f250kts) \
  X(fEng1Start) \
  X(fEng2Start) \
  X(fEng3Start) \
  X(fEng4Start) \
  X(iCntStall) \
  X(iCntOvspd) \
  X(iCntIAS) \
  X(iE1StartCnt) \
  X(iE2StartCnt) \
  X(iE3StartCnt) \
  X(iE4StartCnt) \
  X(iE1StopCnt) \
  X(iE2StopCnt) \
  X(iE3StopCnt) \
  X(iE4StopCnt) \
  X(iCnt250) \
  X(i250Max) \
  X(iTime250ktsCheck) \
  X(iCntEvent) \
  X(trackPeriod)
// clang-format on

constexpr const char* kBlockNames[7] = {"start_rec", "take_off",   "landing", "lift_off",
                                        "fifty",     "touch_down", "end_rec"};

std::string BlockText(const JSON::Json_record& record, int index) {
  auto text = [](const auto& block) {
    return block ? report::ToJson(*block) : std::string("null");
  };
  switch (index) {
    case 0:
      return text(record.start_rec);
    case 1:
      return text(record.take_off);
    case 2:
      return text(record.landing);
    case 3:
      return text(record.lift_off);
    case 4:
      return text(record.fifty);
    case 5:
      return text(record.touch_down);
    default:
      return text(record.end_rec);
  }
}

template <class T>
bool ReadBlock(std::string_view text, JSON::Ref<T>& to) {
  if (text == "null") {
    to.reset();
    return true;
  }
  return report::FromJson(text, to.emplace(), nullptr);
}

bool ApplyBlock(JSON::Json_record& record, std::string_view name, std::string_view text) {
  if (name == "start_rec") return ReadBlock(text, record.start_rec);
  if (name == "take_off") return ReadBlock(text, record.take_off);
  if (name == "landing") return ReadBlock(text, record.landing);
  if (name == "lift_off") return ReadBlock(text, record.lift_off);
  if (name == "fifty") return ReadBlock(text, record.fifty);
  if (name == "touch_down") return ReadBlock(text, record.touch_down);
  if (name == "end_rec") return ReadBlock(text, record.end_rec);
  return false;
}

// Bytes as hexadecimal text: the aircraft title is compared byte for byte
// with the simulator's, whatever its encoding.
std::string Hex(std::string_view bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::optional<std::string> Unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    if (error != std::errc{} || end != text.data() + i + 2) return std::nullopt;
    out.push_back(static_cast<char>(value));
  }
  return out;
}

// "key\n" + JSON text.
std::pair<std::string_view, std::string_view> SplitKey(std::string_view payload) {
  const auto newline = payload.find('\n');
  if (newline == std::string_view::npos) return {};
  return {payload.substr(0, newline), payload.substr(newline + 1)};
}

std::optional<std::size_t> Index(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value > 2'000'000) {
    return std::nullopt;
  }
  return value;
}

template <class T>
bool ApplyElement(JSON::Array<T>& array, std::string_view payload) {
  const auto [key, text] = SplitKey(payload);
  const auto index = Index(key);
  if (!index) return false;
  if (!array) array.emplace();
  if (array->size() <= *index) array->resize(*index + 1);
  return report::FromJson(text, (*array)[*index].emplace(), nullptr);
}

std::string StateText(const RecorderState& s, const SimSnapshot& snap, int32_t family) {
  Json j;
#define FR_PUT(name) j[#name] = s.name;
  FR_JOURNAL_STATE_INTS(FR_PUT)
#undef FR_PUT
  j["iCntLanded"] = s.iCntLanded.load(std::memory_order_relaxed);
  j["iCntQuit"] = s.iCntQuit.load(std::memory_order_relaxed);
  j["fSimRatioCheck"] = static_cast<double>(s.fSimRatioCheck);
  j["tickTime"] = s.tickTime;
  j["title"] = Hex(s.lastAircraftTitle);
  j["family"] = family;
  j["lat"] = snap.dLat;
  j["lon"] = snap.dLon;
  j["ias"] = snap.iIAS;
  return j.dump();
}

bool GetInt(const Json& j, const char* name, int64_t& to) {
  const auto it = j.find(name);
  if (it == j.end() || !it->is_number_integer()) return false;
  to = it->get<int64_t>();
  return true;
}

// Puts the state entry's values into state; false when one is missing.
bool ApplyState(const std::string& payload, RecorderState& s) {
  const Json j = Json::parse(payload, nullptr, false);
  if (!j.is_object()) return false;
  int64_t value = 0;
#define FR_GET(name)                          \
  if (!GetInt(j, #name, value)) return false; \
  s.name = static_cast<decltype(s.name)>(value);
  FR_JOURNAL_STATE_INTS(FR_GET)
#undef FR_GET
  if (!GetInt(j, "iCntLanded", value)) return false;
  s.iCntLanded.store(static_cast<int32_t>(value), std::memory_order_relaxed);
  if (!GetInt(j, "iCntQuit", value)) return false;
  s.iCntQuit.store(static_cast<int32_t>(value), std::memory_order_relaxed);
  if (!GetInt(j, "tickTime", value)) return false;
  s.tickTime = value;
  const auto ratio = j.find("fSimRatioCheck");
  if (ratio == j.end() || !ratio->is_number()) return false;
  s.fSimRatioCheck = static_cast<float>(ratio->get<double>());
  const auto title = j.find("title");
  if (title == j.end() || !title->is_string()) return false;
  auto bytes = Unhex(title->get_ref<const std::string&>());
  if (!bytes) return false;
  s.lastAircraftTitle = std::move(*bytes);
  return true;
}

// The state entry's own values for the resume rules.
bool ReadPointValues(JournalPoint& point) {
  const Json j = Json::parse(point.statePayload, nullptr, false);
  if (!j.is_object()) return false;
  int64_t family = 0;
  int64_t ias = 0;
  if (!GetInt(j, "family", family) || !GetInt(j, "ias", ias)) return false;
  const auto lat = j.find("lat");
  const auto lon = j.find("lon");
  const auto title = j.find("title");
  if (lat == j.end() || !lat->is_number() || lon == j.end() || !lon->is_number() ||
      title == j.end() || !title->is_string()) {
    return false;
  }
  auto bytes = Unhex(title->get_ref<const std::string&>());
  if (!bytes) return false;
  point.family = static_cast<int32_t>(family);
  point.ias = static_cast<int32_t>(ias);
  point.lat = lat->get<double>();
  point.lon = lon->get<double>();
  point.title = std::move(*bytes);
  // The whole state must apply, or the journal is not resumable.
  RecorderState probe;
  return ApplyState(point.statePayload, probe);
}

}  // namespace

// --- FileJournalStore ---

std::vector<std::string> FileJournalStore::Find(const std::string& folder) {
  return report::FindJournals(folder);
}
int FileJournalStore::RemoveOrphanTempFiles(const std::string& folder) {
  return report::RemoveOrphanTempFiles(folder);
}
report::JournalContents FileJournalStore::Read(const std::string& path) {
  return report::ReadJournal(path);
}
bool FileJournalStore::SetAside(const std::string& path) {
  std::string newPath;
  return report::SetJournalAside(path, &newPath);
}
bool FileJournalStore::Remove(const std::string& path) {
  return report::RemoveJournal(path);
}
bool FileJournalStore::Create(const std::string& folder, int64_t hostTime) {
  Close();
  std::string error;
  writer_ = report::JournalWriter::Create(folder, hostTime, &error);
  return writer_ != nullptr;
}
bool FileJournalStore::Append(uint8_t type, int64_t hostTime, std::string_view payload) {
  return writer_ != nullptr && writer_->Append(type, hostTime, payload);
}
bool FileJournalStore::Sync() {
  return writer_ != nullptr && writer_->Sync();
}
std::string FileJournalStore::OpenPath() const {
  return writer_ ? writer_->Path() : std::string();
}
void FileJournalStore::Close() {
  if (writer_) closedSyncs_ += writer_->SyncCount();
  writer_.reset();
}
uint64_t FileJournalStore::SyncCount() const {
  return closedSyncs_ + (writer_ ? writer_->SyncCount() : 0);
}

// --- Reading ---

std::optional<JournalPoint> ReadJournalPoint(const std::vector<report::JournalEntry>& entries) {
  std::size_t lastState = entries.size();
  for (std::size_t i = entries.size(); i-- > 0;) {
    if (entries[i].type == kEntryState) {
      lastState = i;
      break;
    }
  }
  if (lastState == entries.size()) return std::nullopt;
  JournalPoint point;
  point.record = JSON::NewFlightRecord();
  for (std::size_t i = 0; i <= lastState; ++i) {
    const report::JournalEntry& entry = entries[i];
    switch (entry.type) {
      case kEntryBlock: {
        const auto [name, text] = SplitKey(entry.payload);
        if (!ApplyBlock(point.record, name, text)) return std::nullopt;
        break;
      }
      case kEntryEvent:
        if (!ApplyElement(point.record.event, entry.payload)) return std::nullopt;
        break;
      case kEntryTrack:
        if (!ApplyElement(point.record.tracks, entry.payload)) return std::nullopt;
        break;
      case kEntryRecord:
        point.record = JSON::Json_record{};
        if (!report::FromJson(entry.payload, point.record, nullptr)) return std::nullopt;
        break;
      case kEntryState:
        point.statePayload = entry.payload;
        point.hostTime = entry.hostTime;
        break;
      default:
        return std::nullopt;
    }
  }
  if (!ReadPointValues(point)) return std::nullopt;
  return point;
}

double DistanceNm(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kPi = 3.14159265358979323846;
  constexpr double kEarthRadiusNm = 3440.065;
  const auto rad = [](double degrees) { return degrees * kPi / 180.0; };
  const double dLat = rad(lat2 - lat1);
  const double dLon = rad(lon2 - lon1);
  const double a =
      std::sin(dLat / 2) * std::sin(dLat / 2) +
      std::cos(rad(lat1)) * std::cos(rad(lat2)) * std::sin(dLon / 2) * std::sin(dLon / 2);
  return 2.0 * kEarthRadiusNm * std::asin(std::min(1.0, std::sqrt(a)));
}

ResumeRefusal CheckResume(const JournalPoint& point, int32_t family, const SimSnapshot& snap,
                          int64_t now) {
  if (family != point.family) return ResumeRefusal::kOtherFamily;
  if (snap.AircraftTitle() != point.title) return ResumeRefusal::kOtherAircraft;
  // A host clock set back counts as no time at all.
  const int64_t elapsed = std::max<int64_t>(0, now - point.hostTime);
  if (elapsed > kResumeMaxAgeSeconds) return ResumeRefusal::kTooOld;
  const double speed = std::max(kResumeMinSpeedKt, static_cast<double>(point.ias));
  const double reach = speed * static_cast<double>(elapsed) / 3600.0 + kResumeMarginNm;
  const double distance = DistanceNm(point.lat, point.lon, snap.dLat, snap.dLon);
  if (!(distance <= reach)) return ResumeRefusal::kTooFar;
  return ResumeRefusal::kNone;
}

// --- JournalKeeper ---

JournalKeeper::~JournalKeeper() {
  if (store_ != nullptr) store_->Close();
}

void JournalKeeper::LookForUnfinished(const std::vector<std::string>& folders) {
  if (store_ == nullptr) return;
  // Oldest first in each folder. The candidate is the newest journal of the
  // first folder that has any, or, when that one holds no whole group (the
  // program stopped while it was being started afresh), the newest one that
  // does. Every other one is set aside.
  std::vector<std::string> seen;
  std::vector<std::string> candidates;  // newest first
  std::vector<std::string> others;
  for (const std::string& folder : folders) {
    if (folder.empty() || std::find(seen.begin(), seen.end(), folder) != seen.end()) continue;
    seen.push_back(folder);
    (void)store_->RemoveOrphanTempFiles(folder);
    std::vector<std::string> found = store_->Find(folder);
    if (candidates.empty()) {
      candidates.assign(found.rbegin(), found.rend());
    } else {
      others.insert(others.end(), found.begin(), found.end());
    }
  }
  for (const std::string& path : candidates) {
    if (pendingPoint_) {
      others.push_back(path);
      continue;
    }
    const report::JournalContents contents = store_->Read(path);
    std::optional<JournalPoint> point;
    if (contents.code == report::JournalReadCode::kOk) point = ReadJournalPoint(contents.entries);
    if (point) {
      if (pending_) others.push_back(*pending_);
      pending_ = path;
      pendingPoint_ = std::move(point);
    } else if (!pending_) {
      pending_ = path;  // refused at the first good tick unless an older one reads
    } else {
      others.push_back(path);
    }
  }
  for (const std::string& path : others) (void)store_->SetAside(path);
}

void JournalKeeper::SetPendingAside() {
  if (pending_) (void)store_->SetAside(*pending_);
  pending_.reset();
  pendingPoint_.reset();
}

bool JournalKeeper::Open(const std::string& folder, const std::string& fallbackFolder,
                         int64_t now) {
  if (store_ == nullptr || ended_) return false;
  bytes_ = 0;
  freshBytes_ = 0;
  if (store_->Create(folder, now)) {
    openFolder_ = folder;
  } else if (!fallbackFolder.empty() && fallbackFolder != folder &&
             store_->Create(fallbackFolder, now)) {
    openFolder_ = fallbackFolder;
  } else {
    openFolder_.clear();
    active_ = false;
    return false;
  }
  active_ = true;
  return true;
}

void JournalKeeper::Begin(const std::string& folder, const std::string& fallbackFolder,
                          int64_t now) {
  // A journal left over and not decided yet (the first good tick starts
  // recording at once only when there was none) is never resumed later.
  if (pending_) SetPendingAside();
  journaledEvents_ = 0;
  journaledTracks_ = 0;
  blockTexts_ = {};
  lastSyncSecond_ = -1;
  (void)Open(folder, fallbackFolder, now);
}

void JournalKeeper::Resume(RecorderState& state, int64_t now, int32_t family,
                           const SimSnapshot& snap, const std::string& folder,
                           const std::string& fallbackFolder) {
  JournalPoint& point = *pendingPoint_;
  state.record = std::move(point.record);
  (void)ApplyState(point.statePayload, state);
  state.fStartTrack = 1;
  state.fConLost = 0;
  state.tickTime = now;
  const int64_t away = std::max<int64_t>(0, now - point.hostTime);
  JSON::record_event(state.record, state.iCntEvent, now,
                     "Recorder restarted, flight resumed after " + std::to_string(away) + " s");
  previous_ = *pending_;
  pending_.reset();
  pendingPoint_.reset();
  StartWithWholeRecord(state, snap, family, folder, fallbackFolder);
}

void JournalKeeper::StartWithWholeRecord(const RecorderState& state, const SimSnapshot& snap,
                                         int32_t family, const std::string& folder,
                                         const std::string& fallbackFolder) {
  if (!Open(folder, fallbackFolder, state.tickTime)) return;
  const bool written = Append(kEntryRecord, state.tickTime, report::ToJson(state.record));
  for (int i = 0; i < 7; ++i) blockTexts_[i] = BlockText(state.record, i);
  journaledEvents_ = state.iCntEvent;
  journaledTracks_ = state.iCntTrack - 1;
  WriteState(state, snap, family);
  freshBytes_ = bytes_;  // the whole record does not count towards the next start
  if (written && store_->Sync()) {
    lastSyncSecond_ = state.tickTime;
    if (!previous_.empty()) {
      (void)store_->Remove(previous_);
      previous_.clear();
    }
  }
}

bool JournalKeeper::Append(uint8_t type, int64_t time, std::string_view payload) {
  // The store's own framing adds a few dozen bytes to each entry.
  bytes_ += payload.size() + 64;
  return store_->Append(type, time, payload);
}

void JournalKeeper::WriteState(const RecorderState& state, const SimSnapshot& snap,
                               int32_t family) {
  (void)Append(kEntryState, state.tickTime, StateText(state, snap, family));
}

void JournalKeeper::AfterTick(const RecorderState& state, const SimSnapshot& snap, int32_t family,
                              bool secondCounted) {
  if (!active_) return;
  bool blockCaptured = false;
  std::array<std::string, 7> texts;
  for (int i = 0; i < 7; ++i) {
    texts[i] = BlockText(state.record, i);
    if (texts[i] != blockTexts_[i]) blockCaptured = true;
  }
  const bool newEvents = state.iCntEvent != journaledEvents_;
  const bool newTracks = state.iCntTrack - 1 != journaledTracks_;
  if (!secondCounted && !blockCaptured && !newEvents && !newTracks) return;

  const int64_t time = state.tickTime;
  for (int32_t i = journaledEvents_; i < state.iCntEvent; ++i) {
    const auto& event = (*state.record.event)[static_cast<std::size_t>(i)];
    (void)Append(kEntryEvent, time,
                 std::to_string(i) + "\n" + (event ? report::ToJson(*event) : "null"));
  }
  journaledEvents_ = state.iCntEvent;
  for (int32_t i = journaledTracks_; i < state.iCntTrack - 1; ++i) {
    const auto& sample = (*state.record.tracks)[static_cast<std::size_t>(i)];
    (void)Append(kEntryTrack, time,
                 std::to_string(i) + "\n" + (sample ? report::ToJson(*sample) : "null"));
  }
  journaledTracks_ = state.iCntTrack - 1;
  for (int i = 0; i < 7; ++i) {
    if (texts[i] == blockTexts_[i]) continue;
    (void)Append(kEntryBlock, time, std::string(kBlockNames[i]) + "\n" + texts[i]);
    blockTexts_[i] = std::move(texts[i]);
  }
  WriteState(state, snap, family);

  // Durable at every block capture, else at most once per counted second.
  if (blockCaptured || (secondCounted && time != lastSyncSecond_)) {
    if (store_->Sync()) {
      lastSyncSecond_ = time;
      if (!previous_.empty()) {
        (void)store_->Remove(previous_);
        previous_.clear();
      }
      if (bytes_ - freshBytes_ > store_->RotateBytes() && previous_.empty()) {
        // Started afresh in the same folder; the old journal goes once the
        // new one is durable.
        previous_ = store_->OpenPath();
        const std::string folder = openFolder_;
        StartWithWholeRecord(state, snap, family, folder, "");
        // When no new journal could be made the flight goes on without
        // one; the old one is still removed at the end of the flight.
      }
    }
  }
}

namespace {

// The journal folder of a journal's path, removed when nothing is left in it
// (nothing set aside), so that a flight that ended leaves the report folder
// as it was before journals existed.
void RemoveFolderIfEmpty(const std::string& journalPath) {
  const std::u8string utf8(reinterpret_cast<const char8_t*>(journalPath.data()),
                           journalPath.size());
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::path(utf8).parent_path();
  if (folder.filename() != std::filesystem::path(report::kJournalFolderName)) return;
  if (std::filesystem::is_empty(folder, ignored) && !ignored)
    std::filesystem::remove(folder, ignored);
}

}  // namespace

void JournalKeeper::End() {
  if (ended_) return;
  ended_ = true;
  active_ = false;
  if (store_ == nullptr) return;
  const std::string path = store_->OpenPath();
  store_->Close();
  if (!previous_.empty() && store_->Remove(previous_)) RemoveFolderIfEmpty(previous_);
  if (!path.empty() && store_->Remove(path)) RemoveFolderIfEmpty(path);
  if (pending_) SetPendingAside();
}

}  // namespace fr::recorder
