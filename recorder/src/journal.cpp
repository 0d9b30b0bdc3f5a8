#include "recorder/journal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "landing/landing_file.h"
#include "recorder/landing_step.h"
#include "report/atomic_file.h"
#include "report/json.h"
#include "report/json_read.h"
#include "report/report_file.h"
#include "report/text.h"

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
  if (text == "null") {
    (*array)[*index].reset();
    return true;
  }
  return report::FromJson(text, (*array)[*index].emplace(), nullptr);
}

struct StateSnapshotValues {
  double lat, lon;
  int32_t ias, altitude, wind;
  double simRate;
};

std::string StateText(const RecorderState& s, const StateSnapshotValues& snap, int32_t family) {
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
  j["lat"] = snap.lat;
  j["lon"] = snap.lon;
  j["ias"] = snap.ias;
  j["alt"] = snap.altitude;
  j["wind"] = snap.wind;
  j["rate"] = snap.simRate;
  // The landing analysis, once it has something: its own state, restored
  // with the flight.
  // Kept as text, read back by the analysis itself (bounded, never
  // re-serialised here).
  if (!s.landing.Result().contacts.empty()) j["landing"] = s.landing.SaveState();
  return j.dump();
}

// The landing analysis of a state entry; an analysis with no contact when
// the entry has none (a journal of a flight not yet landed, or of an
// earlier version).
landing::LandingAnalysis LandingOfState(const std::string& payload) {
  landing::LandingAnalysis analysis;
  const Json j = Json::parse(payload, nullptr, false);
  if (!j.is_object()) return analysis;
  const auto it = j.find("landing");
  if (it != j.end() && it->is_string()) {
    (void)analysis.RestoreState(it->get_ref<const std::string&>());
  }
  return analysis;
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
  s.landing = LandingOfState(payload);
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
  // Journals of an earlier version have no altitude, wind or rate: a
  // stricter estimate, never a looser one.
  int64_t altitude = 0;
  int64_t wind = 0;
  if (GetInt(j, "alt", altitude)) point.altitude = static_cast<int32_t>(altitude);
  if (GetInt(j, "wind", wind)) point.wind = static_cast<int32_t>(wind);
  const auto rate = j.find("rate");
  if (rate != j.end() && rate->is_number()) point.simRate = rate->get<double>();
  int64_t year = 0, day = 0, minuteOfDay = 0;
  if (GetInt(j, "iYearCompare", year) && GetInt(j, "iDayCompare", day) &&
      GetInt(j, "iTimeCompare", minuteOfDay)) {
    point.simMinute = SimulatorMinute(static_cast<int32_t>(year), static_cast<int32_t>(day),
                                      static_cast<int32_t>(minuteOfDay / 60),
                                      static_cast<int32_t>(minuteOfDay % 60));
  }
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
  if (replaced_ && replaced_->Path() == path) {
    closedSyncs_ += replaced_->SyncCount();
    replaced_.reset();
  }
  return report::RemoveJournal(path);
}
bool FileJournalStore::Exists(const std::string& path) {
  return report::FileExists(path);
}
int FileJournalStore::PruneAside(const std::string& folder, int64_t now) {
  return report::PruneAsideJournals(folder, now, kAsideMaxAgeSeconds, kAsideKeep);
}
bool FileJournalStore::Create(const std::string& folder, int64_t hostTime) {
  if (writer_ && !replaced_) {
    replaced_ = std::move(writer_);
  } else {
    Close();
  }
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
void FileJournalStore::Discard() {
  if (writer_) closedSyncs_ += writer_->SyncCount();
  writer_.reset();
}
void FileJournalStore::Close() {
  Discard();
  if (replaced_) closedSyncs_ += replaced_->SyncCount();
  replaced_.reset();
}
uint64_t FileJournalStore::SyncCount() const {
  return closedSyncs_ + (writer_ ? writer_->SyncCount() : 0) +
         (replaced_ ? replaced_->SyncCount() : 0);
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
  // A finish entry behind the last state entry: the flight was over.
  for (std::size_t i = lastState + 1; i < entries.size(); ++i) {
    if (entries[i].type != kEntryFinish) continue;
    point.finished = true;
    point.reportPath = entries[i].payload;
    point.reportPaths.push_back(entries[i].payload);
    point.finishTime = entries[i].hostTime;
  }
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
      case kEntryReplaces:
        point.replaces.push_back(entry.payload);
        break;
      case kEntryFinish:
        break;  // a report retried after a failed write: the flight went on
      default:
        return std::nullopt;
    }
  }
  if (!ReadPointValues(point)) return std::nullopt;
  // The speed over ground between the last position and one journalled at
  // least 10 s of host time before it (looking back at most 5 minutes).
  for (std::size_t i = lastState; i-- > 0;) {
    const report::JournalEntry& entry = entries[i];
    if (entry.type != kEntryState) continue;
    const int64_t dt = point.hostTime - entry.hostTime;
    if (dt > 300) break;
    if (dt < 10) continue;
    JournalPoint earlier;
    earlier.statePayload = entry.payload;
    if (ReadPointValues(earlier)) {
      point.trackSpeedKt = DistanceNm(earlier.lat, earlier.lon, point.lat, point.lon) * 3600.0 /
                           static_cast<double>(dt);
    }
    break;
  }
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

double TrueAirspeedKt(double iasKt, double altitudeFt) {
  // Density ratio of the standard atmosphere: troposphere to 36,089 ft, then
  // the isothermal layer above it.
  const double h = std::clamp(altitudeFt, 0.0, 65000.0);
  double sigma;
  if (h <= 36089.0) {
    sigma = std::pow(1.0 - 6.8755856e-6 * h, 4.2558797);
  } else {
    sigma = 0.2970 * std::exp(-(h - 36089.0) / 20805.8);
  }
  return std::max(0.0, iasKt) / std::sqrt(sigma);
}

int64_t SimulatorMinute(int32_t year, int32_t dayOfYear, int32_t hour, int32_t minute) {
  if (year < 1900 || year > 2200 || dayOfYear < 1 || dayOfYear > 366 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59) {
    return -1;
  }
  // Days from 1970-01-01 to 1 January of `year`.
  const int64_t y = year - 1;
  const int64_t days =
      365 * (y - 1969) + (y / 4 - 1969 / 4) - (y / 100 - 1969 / 100) + (y / 400 - 1969 / 400);
  return ((days + dayOfYear - 1) * 24 + hour) * 60 + minute;
}

namespace {

double PlausibleRate(double rate) {
  return std::isfinite(rate) && rate >= 0.25 && rate <= 128.0 ? rate : 1.0;
}

}  // namespace

ResumeCheck CheckResume(const JournalPoint& point, int32_t family, const SimSnapshot& snap,
                        int64_t now) {
  ResumeCheck check;
  if (family != point.family) {
    check.refusal = ResumeRefusal::kOtherFamily;
    return check;
  }
  // A blank title is no aircraft, not another one: a simulator reloading
  // its aircraft is asked again at the next tick; a flight whose recording
  // started during a reload has none to compare. A journal of an earlier
  // version holds a UTF-8 title as it was then decoded, byte by byte from
  // Windows-1252.
  const std::string live = snap.AircraftTitle();
  const std::string_view raw(snap.chAcftTitle.data(), snap.chAcftTitle.size());
  const bool blank = point.title.empty();
  if (live.empty() && !blank) {
    // The simulator shows no aircraft for now: not decided yet.
    check.refusal = ResumeRefusal::kUndecided;
    return check;
  }
  const bool same = live == point.title ||
                    report::Windows1252ToUtf8(raw.substr(0, raw.find('\0'))) == point.title;
  if (!blank && !same) {
    check.refusal = ResumeRefusal::kOtherAircraft;
    return check;
  }
  // The rate in force: the larger of the journal's and the simulator's now.
  const double rate = std::max(PlausibleRate(point.simRate), PlausibleRate(snap.fSimRatio));
  check.hostElapsed = now - point.hostTime;
  const int64_t simMinute = SimulatorMinute(snap.iYear, snap.iDayOfYear, snap.iHourZ, snap.iMinZ);
  if (point.simMinute >= 0 && simMinute >= 0) check.simElapsed = (simMinute - point.simMinute) * 60;
  // The age: the larger of the two clocks (the simulator's at its rate), so
  // that neither clock set back makes an old flight young.
  check.age = check.hostElapsed;
  if (check.simElapsed >= 0) {
    check.age = std::max<int64_t>(
        check.age, static_cast<int64_t>(static_cast<double>(check.simElapsed) / rate));
  }
  if (check.age > kResumeMaxAgeSeconds) {
    check.refusal = ResumeRefusal::kTooOld;
    return check;
  }
  // The time flown: the smaller of the two, so that neither clock set
  // forward makes room for a longer trip. A clock that went back counts no
  // time at all.
  double flown = static_cast<double>(std::max<int64_t>(0, check.hostElapsed));
  if (point.simMinute >= 0 && simMinute >= 0) {
    const double simFlown =
        static_cast<double>(std::max<int64_t>(0, check.simElapsed + kResumeClockSlackSeconds)) /
        rate;
    flown = std::min(flown, simFlown);
  }
  // Ground speed: true airspeed plus the whole wind, at the rate in force,
  // or the speed between the last journalled positions, whichever larger.
  const double air = TrueAirspeedKt(point.ias, point.altitude) + std::max(0, point.wind);
  check.groundSpeedKt = std::max(air * rate, point.trackSpeedKt);
  check.reachNm = check.groundSpeedKt * kResumeSpeedMargin * flown / 3600.0 + kResumeMarginNm;
  check.distanceNm = DistanceNm(point.lat, point.lon, snap.dLat, snap.dLon);
  if (!(check.distanceNm <= check.reachNm)) check.refusal = ResumeRefusal::kTooFar;
  return check;
}

// --- JournalKeeper ---

JournalKeeper::~JournalKeeper() {
  if (store_ != nullptr) store_->Close();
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

// The folder part of a UTF-8 path, without its last separator.
std::string FolderOfPath(const std::string& path) {
  std::size_t cut = path.size();
  while (cut > 0 && !report::IsPathSeparator(path[cut - 1])) --cut;
  while (cut > 1 && report::IsPathSeparator(path[cut - 1])) --cut;
  return path.substr(0, cut);
}

std::string ReportPath(const std::string& folder, int64_t tickTime) {
  std::string path = folder;
  if (!path.empty() && !report::IsPathSeparator(path.back()))
    path.push_back(report::kPathSeparator);
  return path + report::ReportFileName(tickTime);
}

}  // namespace

std::string ReportPathOf(const std::string& folder, int64_t tickTime) {
  return ReportPath(folder, tickTime);
}

void JournalKeeper::LookForUnfinished(const std::vector<std::string>& folders, int64_t now) {
  if (store_ == nullptr) return;
  // Every folder once; the journals of all of them judged together, newest
  // first by name (which starts with the creation time).
  std::vector<std::string> seen;
  std::vector<std::string> found;
  for (const std::string& folder : folders) {
    if (folder.empty() || std::find(seen.begin(), seen.end(), folder) != seen.end()) continue;
    seen.push_back(folder);
    (void)store_->RemoveOrphanTempFiles(folder);
    (void)store_->PruneAside(folder, now);
    for (std::string& path : store_->Find(folder)) found.push_back(std::move(path));
  }
  std::stable_sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return report::JournalFileName(a) > report::JournalFileName(b);
  });
  std::vector<std::optional<JournalPoint>> points;
  std::vector<std::string> replaced;
  for (const std::string& path : found) {
    const report::JournalContents contents = store_->Read(path);
    std::optional<JournalPoint> point;
    if (contents.code == report::JournalReadCode::kOk) point = ReadJournalPoint(contents.entries);
    if (point) replaced.insert(replaced.end(), point->replaces.begin(), point->replaces.end());
    points.push_back(std::move(point));
  }
  std::vector<std::string> others;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const std::string& path = found[i];
    std::optional<JournalPoint>& point = points[i];
    if (std::find(replaced.begin(), replaced.end(), report::JournalFileName(path)) !=
        replaced.end()) {
      // A newer journal holds all of it: a removal that failed before.
      if (store_->Remove(path)) {
        RemoveFolderIfEmpty(path);
      } else {
        toRemove_.push_back(path);
      }
      continue;
    }
    if (point && point->finished) {
      // Its report was about to be written, or was: never resumed.
      const auto& named = point->reportPaths;
      if (std::any_of(named.begin(), named.end(), [this](const std::string& report) {
            return report.empty() || store_->Exists(report);
          })) {
        // A program stopped between the report and its landing file: the
        // file is written from the journal (by WriteFinishedReports)
        // before the journal goes.
        const bool landingMissing = !point->reportPath.empty() &&
                                    store_->Exists(point->reportPath) &&
                                    !store_->Exists(landing::LandingFilePath(point->reportPath)) &&
                                    !LandingOfState(point->statePayload).Result().contacts.empty();
        if (landingMissing) {
          landingOnly_.emplace_back(path, std::move(*point));
          continue;
        }
        if (store_->Remove(path)) {
          RemoveFolderIfEmpty(path);
        } else {
          toRemove_.push_back(path);
        }
      } else {
        finished_.emplace_back(path, std::move(*point));
      }
      continue;
    }
    if (pendingPoint_) {
      others.push_back(path);
    } else if (point) {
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

int JournalKeeper::WriteFinishedReports(ReportWriter& writer) {
  int written = 0;
  for (auto& [path, point] : finished_) {
    const std::string folder = FolderOfPath(point.reportPath);
    const ReportWriteResult result = writer.WriteReport(point.record, folder, point.finishTime);
    if (!result.ok()) continue;  // kept: tried again at the next start
    ++written;
    (void)WriteLandingBeside(writer, folder, point.finishTime, LandingOfState(point.statePayload));
    if (store_->Remove(path)) {
      RemoveFolderIfEmpty(path);
    } else {
      toRemove_.push_back(path);
    }
  }
  finished_.clear();
  for (auto& [path, point] : landingOnly_) {
    const std::string folder = FolderOfPath(point.reportPath);
    if (!WriteLandingBeside(writer, folder, point.finishTime, LandingOfState(point.statePayload))) {
      continue;  // kept: tried again at the next start
    }
    if (store_->Remove(path)) {
      RemoveFolderIfEmpty(path);
    } else {
      toRemove_.push_back(path);
    }
  }
  landingOnly_.clear();
  return written;
}

void JournalKeeper::SetPendingAside() {
  if (pending_) (void)store_->SetAside(*pending_);
  pending_.reset();
  pendingPoint_.reset();
  refusedTicks_ = 0;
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
  // A title kept by an earlier version in its byte-by-byte decoding is the
  // same aircraft (CheckResume): it goes on in today's decoding, so that the
  // next tick does not take it for a change of aircraft.
  const std::string live = snap.AircraftTitle();
  if (!live.empty() && live != state.lastAircraftTitle) state.lastAircraftTitle = live;
  // Landed, but the journal kept no landing analysis (an earlier version):
  // the touch-down is behind, not on the next tick.
  if (state.fON == 1 && state.landing.Result().contacts.empty()) state.landing.TouchDownBehind();
  state.fStartTrack = 1;
  state.fConLost = 0;
  state.tickTime = now;
  const int64_t away = std::max<int64_t>(0, now - point.hostTime);
  // The outage is no part of the flight: the interval above 250 kt below
  // FL100 goes on from where it stopped.
  if (state.f250kts == 1) {
    state.iTime250ktsCheck = static_cast<int32_t>(WidenHostSeconds(state.iTime250ktsCheck) + away);
  }
  // The simulator clock moved on with the outage: its references follow it
  // when it moved by no more than the outage at the rate in force (two
  // minutes either way, as the event allows); a clock changed meanwhile is
  // still told by its event.
  const int64_t simNow = SimulatorMinute(snap.iYear, snap.iDayOfYear, snap.iHourZ, snap.iMinZ);
  if (point.simMinute >= 0 && simNow >= 0) {
    const double rate = std::max(PlausibleRate(point.simRate), PlausibleRate(snap.fSimRatio));
    const int64_t moved = simNow - point.simMinute;
    if (moved >= -2 && static_cast<double>(moved) <= static_cast<double>(away) * rate / 60.0 + 2) {
      state.iTimeCompare = snap.iHourZ * 60 + snap.iMinZ;
      state.iDayCompare = snap.iDayOfYear;
      state.iYearCompare = snap.iYear;
    }
  }
  JSON::record_event(state.record, state.iCntEvent, now,
                     "Recorder restarted, flight resumed after " + std::to_string(away) + " s");
  previous_ = *pending_;
  pending_.reset();
  pendingPoint_.reset();
  refusedTicks_ = 0;
  TakeReadyValues(snap);
  StartWithWholeRecord(state, snap, family, folder, fallbackFolder);
}

void JournalKeeper::StartWithWholeRecord(const RecorderState& state, const SimSnapshot& snap,
                                         int32_t family, const std::string& folder,
                                         const std::string& fallbackFolder) {
  TakeReadyValues(snap);
  freshStartFailed_ = true;
  freshFolder_ = folder;
  freshFallback_ = fallbackFolder;
  if (!Open(folder, fallbackFolder, state.tickTime)) return;
  // The record's blocks in one entry, then every event and every track
  // sample in one entry each: no entry grows with the flight.
  JSON::Json_record head = state.record;
  head.event = JSON::NewFlightRecord().event;
  head.tracks = JSON::NewFlightRecord().tracks;
  bool written = Append(kEntryRecord, state.tickTime, report::ToJson(head));
  const auto elements = [&](uint8_t type, const auto& array) {
    if (!array) return;
    for (std::size_t i = 0; i < array->size() && written; ++i) {
      const auto& element = (*array)[i];
      written = Append(type, state.tickTime,
                       std::to_string(i) + "\n" + (element ? report::ToJson(*element) : "null"));
    }
  };
  elements(kEntryEvent, state.record.event);
  elements(kEntryTrack, state.record.tracks);
  if (written && !previous_.empty()) {
    written = Append(kEntryReplaces, state.tickTime, report::JournalFileName(previous_));
  }
  for (int i = 0; i < 7; ++i) blockTexts_[i] = BlockText(state.record, i);
  journaledEvents_ = state.iCntEvent;
  journaledTracks_ = state.iCntTrack - 1;
  if (written) written = Append(kEntryState, state.tickTime, StateTextOf(state, family));
  freshBytes_ = bytes_;  // the whole record does not count towards the next start
  if (written && store_->Sync()) {
    freshStartFailed_ = false;
    lastSyncSecond_ = state.tickTime;
    if (!previous_.empty()) {
      if (!store_->Remove(previous_)) toRemove_.push_back(previous_);
      previous_.clear();
    }
    return;
  }
  // The new journal does not hold the whole flight: it goes, and the one it
  // was to replace stays (it holds the flight up to its last group). The
  // next counted second tries again.
  const std::string failed = store_->OpenPath();
  store_->Discard();
  active_ = false;
  if (!failed.empty() && failed != previous_) (void)store_->Remove(failed);
}

bool JournalKeeper::Append(uint8_t type, int64_t time, std::string_view payload) {
  // The store's own framing adds a few dozen bytes to each entry.
  bytes_ += payload.size() + 64;
  return store_->Append(type, time, payload);
}

void JournalKeeper::TakeReadyValues(const SimSnapshot& snap) {
  // A snapshot of a simulator that is not ready (loading, a link being
  // recovered) holds no position worth keeping.
  if (snap.iNotReady != 0 || snap.iInMenu != 0) return;
  ready_.lat = snap.dLat;
  ready_.lon = snap.dLon;
  ready_.ias = snap.iIAS;
  ready_.altitude = snap.iAltMSL;
  ready_.wind = snap.iWdKts;
  ready_.simRate = snap.fSimRatio;
}

std::string JournalKeeper::StateTextOf(const RecorderState& state, int32_t family) const {
  return StateText(state,
                   StateSnapshotValues{ready_.lat, ready_.lon, ready_.ias, ready_.altitude,
                                       ready_.wind, ready_.simRate},
                   family);
}

void JournalKeeper::WriteState(const RecorderState& state, const SimSnapshot& snap,
                               int32_t family) {
  TakeReadyValues(snap);
  journaledLanding_ = state.landing.Revision();
  (void)Append(kEntryState, state.tickTime, StateTextOf(state, family));
}

void JournalKeeper::WriteGroup(const RecorderState& state, const SimSnapshot& snap,
                               int32_t family) {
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
    std::string text = BlockText(state.record, i);
    if (text == blockTexts_[i]) continue;
    (void)Append(kEntryBlock, time, std::string(kBlockNames[i]) + "\n" + text);
    blockTexts_[i] = std::move(text);
  }
  WriteState(state, snap, family);
}

void JournalKeeper::AfterTick(const RecorderState& state, const SimSnapshot& snap, int32_t family,
                              bool secondCounted) {
  if (freshStartFailed_ && !ended_ && secondCounted && state.tickTime != lastSyncSecond_) {
    // A fresh start that failed is tried again, once per counted second.
    const std::string folder = freshFolder_;
    const std::string fallback = freshFallback_;
    StartWithWholeRecord(state, snap, family, folder, fallback);
    return;
  }
  if (!active_) return;
  bool blockCaptured = false;
  for (int i = 0; i < 7 && !blockCaptured; ++i) {
    blockCaptured = BlockText(state.record, i) != blockTexts_[i];
  }
  const bool newEvents = state.iCntEvent != journaledEvents_;
  const bool newTracks = state.iCntTrack - 1 != journaledTracks_;
  // A contact or a bounce is kept at once, not a second later.
  const bool landingMoved = state.landing.Revision() != journaledLanding_;
  if (!secondCounted && !blockCaptured && !newEvents && !newTracks && !landingMoved) return;

  const int64_t time = state.tickTime;
  WriteGroup(state, snap, family);

  // Durable at every block capture, else at most once per counted second.
  if (blockCaptured || (secondCounted && time != lastSyncSecond_)) {
    if (store_->Sync()) {
      lastSyncSecond_ = time;
      if (!previous_.empty()) {
        if (!store_->Remove(previous_)) toRemove_.push_back(previous_);
        previous_.clear();
      }
      if (bytes_ - freshBytes_ > store_->RotateBytes()) {
        // Started afresh in the same folder; the old journal goes once the
        // new one holds the whole flight durably.
        previous_ = store_->OpenPath();
        const std::string folder = openFolder_;
        StartWithWholeRecord(state, snap, family, folder, "");
      }
    }
  }
}

void JournalKeeper::BeforeReport(const RecorderState& state, const SimSnapshot& snap,
                                 int32_t family, const std::string& folder, int64_t tickTime) {
  if (!active_ || ended_) return;
  // The record exactly as the report will hold it, then the report's name:
  // from here on the journal is never resumed, only finished.
  WriteGroup(state, snap, family);
  finishWritten_ = Append(kEntryFinish, tickTime, ReportPath(folder, tickTime)) || finishWritten_;
  if (store_->Sync()) lastSyncSecond_ = state.tickTime;
}

void JournalKeeper::RetryRemovals() {
  std::vector<std::string> left;
  for (const std::string& path : toRemove_) {
    if (store_->Remove(path)) {
      RemoveFolderIfEmpty(path);
    } else {
      left.push_back(path);
    }
  }
  toRemove_ = std::move(left);
}

void JournalKeeper::End() {
  if (store_ == nullptr) return;
  if (ended_) {
    RetryRemovals();
    return;
  }
  ended_ = true;
  const std::string path = store_->OpenPath();
  if (active_ && !path.empty() && !finishWritten_) {
    // Ended without a report (a crash): marked finished, so that a journal
    // whose removal fails is never resumed.
    (void)store_->Append(kEntryFinish, 0, "");
    (void)store_->Sync();
  }
  active_ = false;
  store_->Close();
  if (!previous_.empty()) toRemove_.push_back(previous_);
  previous_.clear();
  // A landing file that could not be written is written from the journal
  // at the next start (LookForUnfinished): the journal stays until then.
  if (!path.empty() && !keepForLandingFile_) toRemove_.push_back(path);
  RetryRemovals();
  if (pending_) SetPendingAside();
}

}  // namespace fr::recorder
