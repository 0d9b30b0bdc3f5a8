#include "xpbridge/state.h"

#include <algorithm>
#include <cmath>

namespace fr::xpbridge {

std::vector<Subscription> BuildSubscriptions(int major) {
  std::vector<Subscription> subs;
  for (const Dataref& row : kDatarefs) {
    if (!RowApplies(row, major)) continue;
    for (int i = 0; i < row.count; ++i) subs.push_back({&row, i, SubscriptionName(row, i)});
  }
  return subs;
}

TitleAssembler::TitleAssembler(std::size_t bytes)
    : m_bytes(bytes, '\0'), m_seen(bytes, false), m_unavailable(bytes, false) {}

void TitleAssembler::OnByte(std::size_t element, float value) {
  if (element >= m_bytes.size()) return;
  float byte = std::isfinite(value) ? std::round(value) : 0.0F;
  // X-Plane's byte array holds chars: a byte above 127 may come as the
  // negative value of a signed char.
  if (byte < 0.0F && byte >= -128.0F) byte += 256.0F;
  byte = std::clamp(byte, 0.0F, 255.0F);
  m_bytes[element] = static_cast<char>(static_cast<unsigned char>(byte));
  if (!m_seen[element]) {
    m_seen[element] = true;
    ++m_seenCount;
  }
  CompleteIfAllSeen();
}

void TitleAssembler::MarkUnavailable(std::size_t element) {
  if (element >= m_bytes.size() || m_unavailable[element]) return;
  m_unavailable[element] = true;
  m_bytes[element] = '\0';
  if (!m_seen[element]) {
    m_seen[element] = true;
    ++m_seenCount;
  }
  CompleteIfAllSeen();
}

void TitleAssembler::CompleteIfAllSeen() {
  if (m_seenCount < m_bytes.size()) return;
  // A complete read: the bytes up to the first zero, at most all but one.
  const auto end = std::find(m_bytes.begin(), m_bytes.end() - 1, '\0');
  std::string text(m_bytes.begin(), end);
  if (m_lastComplete == text) m_published = text;
  m_lastComplete = std::move(text);
  RestartRead();
}

void TitleAssembler::RestartRead() {
  m_seen = m_unavailable;
  m_seenCount = static_cast<std::size_t>(std::count(m_seen.begin(), m_seen.end(), true));
}

XPlaneState::XPlaneState(int major, Freshness freshness)
    : m_major(major),
      m_freshness(freshness),
      m_subs(BuildSubscriptions(major)),
      m_values(m_subs.size(), 0.0F),
      m_received(m_subs.size()),
      m_unavailable(m_subs.size(), false) {
  m_first.fill(-1);
  for (std::size_t i = 0; i < m_subs.size(); ++i) {
    const auto q = static_cast<std::size_t>(m_subs[i].row->quantity);
    if (m_first[q] < 0) m_first[q] = static_cast<int>(i);
  }
}

std::size_t XPlaneState::OnRref(const RrefReply& reply, TimePoint now) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < reply.count; ++i) {
    const RrefPair& pair = reply.pairs[i];
    if (pair.index < 0 || static_cast<std::size_t>(pair.index) >= m_subs.size()) continue;
    const auto index = static_cast<std::size_t>(pair.index);
    if (m_unavailable[index]) continue;  // no longer asked for: a stray value
    m_values[index] = pair.value;
    m_received[index] = now;
    if (m_subs[index].row->quantity == Quantity::kSimSpeed && pair.value > 0.0F &&
        std::isfinite(pair.value)) {
      m_heldSimSpeed = pair.value;
    }
    if (m_subs[index].row->quantity == Quantity::kTitleByte) {
      m_title.OnByte(static_cast<std::size_t>(m_subs[index].element), pair.value);
    }
    ++used;
  }
  if (used > 0) {
    m_lastHeard = now;
    FollowGround(now);
  }
  return used;
}

void XPlaneState::OnRpos(const RposReply& rpos, TimePoint now) {
  m_rpos = rpos;
  m_rposReceived = now;
  if (Value(Quantity::kOnGround) != 0.0F && std::isfinite(rpos.aglM)) m_groundAglM = rpos.aglM;
  m_lastHeard = now;
  FollowGround(now);
}

void XPlaneState::FollowGround(TimePoint now) {
  if (!Heard(Quantity::kOnGround)) return;
  const bool onGround = Value(Quantity::kOnGround) != 0.0F;
  if (m_onGround && *m_onGround != onGround) m_groundChangedAt = now;
  m_onGround = onGround;
  // In the air the latch follows; on the ground it holds what the last
  // sample in the air said. X-Plane sends both values of one frame in one
  // datagram (they are subscribed at one frequency), so the sample that
  // brings the contact is a ground sample, never latched.
  if (!onGround && Heard(Quantity::kVerticalSpeedMs)) {
    const float vs = Value(Quantity::kVerticalSpeedMs);
    if (std::isfinite(vs)) m_latchedVsMs = vs;
  }
  if (onGround) {
    m_lowInTheAir = false;
  } else if (Available(Quantity::kRadioAltFt) ? Heard(Quantity::kRadioAltFt) : m_rpos.has_value()) {
    const double radioAltFt = RadioAltFt();
    if (radioAltFt < kNearGroundFt) m_lowInTheAir = true;
    if (radioAltFt >= kAwayFromGroundFt) m_lowInTheAir = false;
  }
}

bool XPlaneState::NearGround(TimePoint now) const {
  return m_lowInTheAir || (m_groundChangedAt && now - *m_groundChangedAt < kAfterGroundChange);
}

int XPlaneState::FrameRate() const {
  if (!Heard(Quantity::kFramePeriodSec)) return 0;
  const float period = Value(Quantity::kFramePeriodSec);
  if (!std::isfinite(period) || period <= 0.0F) return 0;
  // A period of exactly 1/60 s read through a float is still 60 frames.
  return static_cast<int>(std::min(1000.0, std::floor(1.0 / period + 1e-3)));
}

double XPlaneState::RadioAltFt() const {
  constexpr double kFeetPerMetre = 1.0 / 0.3048;
  if (Available(Quantity::kRadioAltFt)) return Value(Quantity::kRadioAltFt);
  if (Value(Quantity::kOnGround) != 0.0F) return 0.0;
  const double aglM = m_rpos ? m_rpos->aglM : 0.0;
  return std::max(0.0, (aglM - m_groundAglM.value_or(0.0)) * kFeetPerMetre);
}

void XPlaneState::OnResubscribed(TimePoint now) {
  (void)now;
  // A value that keeps coming stays fresh; what X-Plane forgot turns stale
  // on its own. Only the title's read in progress restarts, so that bytes
  // from before and after a reload never make one read.
  m_title.RestartRead();
}

std::chrono::milliseconds XPlaneState::Limit(const Subscription& sub) const {
  return sub.row->group == Group::kFast ? m_freshness.fast : m_freshness.slow;
}

bool XPlaneState::IsFresh(std::size_t index, TimePoint now) const {
  if (index >= m_subs.size() || !m_received[index]) return false;
  return now - *m_received[index] <= Limit(m_subs[index]);
}

bool XPlaneState::RposFresh(TimePoint now) const {
  return m_rposReceived && now - *m_rposReceived <= m_freshness.fast;
}

bool XPlaneState::Needed(std::size_t index) const {
  if (m_unavailable[index]) return false;
  return !WeatherSetKnown() || RowApplies(*m_subs[index].row, WeatherSet());
}

void XPlaneState::MarkUnavailable(std::size_t index) {
  if (index >= m_subs.size() || m_unavailable[index]) return;
  m_unavailable[index] = true;
  m_received[index].reset();
  m_values[index] = 0.0F;
  if (m_subs[index].row->quantity == Quantity::kTitleByte) {
    m_title.MarkUnavailable(static_cast<std::size_t>(m_subs[index].element));
  }
}

std::vector<std::size_t> XPlaneState::StaleSubscriptions(TimePoint now) const {
  std::vector<std::size_t> stale;
  for (std::size_t i = 0; i < m_subs.size(); ++i) {
    if (Needed(i) && !IsFresh(i, now)) stale.push_back(i);
  }
  return stale;
}

std::vector<std::size_t> XPlaneState::UnheardFor(std::chrono::milliseconds quiet,
                                                 TimePoint now) const {
  std::vector<std::size_t> unheard;
  for (std::size_t i = 0; i < m_subs.size(); ++i) {
    if (Needed(i) && (!m_received[i] || now - *m_received[i] >= quiet)) unheard.push_back(i);
  }
  return unheard;
}

bool XPlaneState::RposUnheardFor(std::chrono::milliseconds quiet, TimePoint now) const {
  return !m_rposReceived || now - *m_rposReceived >= quiet;
}

namespace {

// Values only the landing analysis reads: the recorder's own values never
// wait for them, so a stale or missing one changes nothing of the report.
bool LandingOnly(Quantity quantity) {
  return quantity == Quantity::kNormalG || quantity == Quantity::kGroundSpeedMs ||
         quantity == Quantity::kFramePeriodSec;
}

}  // namespace

bool XPlaneState::Ready(TimePoint now) const {
  if (!RposFresh(now) || !m_title.Published()) return false;
  for (std::size_t i = 0; i < m_subs.size(); ++i) {
    if (LandingOnly(m_subs[i].row->quantity)) continue;
    if (Needed(i) && !IsFresh(i, now)) return false;
  }
  return true;
}

bool XPlaneState::WeatherSetKnown() const {
  if (m_major != 0) return true;
  bool any12 = false;
  bool all12Unavailable = true;
  for (std::size_t i = 0; i < m_subs.size(); ++i) {
    if (m_subs[i].row->set != XpSet::kXp12Only) continue;
    any12 = any12 || m_received[i].has_value();
    all12Unavailable = all12Unavailable && m_unavailable[i];
  }
  return any12 || all12Unavailable;
}

int XPlaneState::WeatherSet() const {
  if (m_major != 0) return m_major >= 12 ? 12 : 11;
  for (std::size_t i = 0; i < m_subs.size(); ++i) {
    if (m_subs[i].row->set == XpSet::kXp12Only && m_received[i]) return 12;
  }
  return 11;
}

bool XPlaneState::Available(Quantity quantity) const {
  const int first = m_first[static_cast<std::size_t>(quantity)];
  return first >= 0 && !m_unavailable[static_cast<std::size_t>(first)];
}

bool XPlaneState::Heard(Quantity quantity) const {
  const int first = m_first[static_cast<std::size_t>(quantity)];
  return Available(quantity) && m_received[static_cast<std::size_t>(first)].has_value();
}

float XPlaneState::Value(Quantity quantity, int element, float fallback) const {
  const int first = m_first[static_cast<std::size_t>(quantity)];
  if (first < 0 || element < 0) return fallback;
  const std::size_t index = static_cast<std::size_t>(first) + static_cast<std::size_t>(element);
  if (index >= m_subs.size() || m_subs[index].row->quantity != quantity) return fallback;
  if (m_unavailable[index]) return fallback;
  return m_values[index];
}

XPlaneValues XPlaneState::Values(TimePoint now, int hostYear) const {
  XPlaneValues v;
  v.ready = Ready(now);
  // Paused, X-Plane's sim speed reads 0: the rate from before the pause
  // holds, so that a pause is never taken for a change of rate.
  const float simSpeed = Value(Quantity::kSimSpeed, 0, 1.0F);
  v.simSpeed = simSpeed > 0.0F ? simSpeed : m_heldSimSpeed;
  v.groundSpeedFactor = Value(Quantity::kGroundSpeedFactor, 0, 1.0F);
  v.zuluTimeSec = Value(Quantity::kZuluTimeSec);
  v.localTimeSec = Value(Quantity::kLocalTimeSec);
  v.localDateDays = static_cast<int>(std::lround(Value(Quantity::kLocalDateDays)));
  v.hostYear = hostYear;
  v.paused = Value(Quantity::kPaused) != 0.0F;
  v.onGround = Value(Quantity::kOnGround) != 0.0F;
  v.stallWarning = Value(Quantity::kStallWarning) != 0.0F;
  v.overspeed = Value(Quantity::kOverspeed) != 0.0F;
  v.crashed = Value(Quantity::kCrashed) != 0.0F;
  for (int i = 0; i < kEngines; ++i) {
    v.engines[static_cast<std::size_t>(i)] = Value(Quantity::kEngineBurning, i) != 0.0F;
  }
  v.iasKt = Value(Quantity::kIasKt);
  v.verticalSpeedMs = Value(Quantity::kVerticalSpeedMs);
  v.fuelKg = Value(Quantity::kFuelKg);
  v.totalMassKg = Value(Quantity::kTotalMassKg);
  v.altimeterFt = Value(Quantity::kAltimeterFt);
  v.baroSettingInHg = Value(Quantity::kBaroSettingInHg, 0, 29.92F);
  v.rrefTrueHeadingDeg = Value(Quantity::kTrueHeadingDeg);
  v.magHeadingDeg = Value(Quantity::kMagHeadingDeg);
  if (m_title.Published()) v.title = *m_title.Published();
  if (m_rpos) {
    v.latDeg = m_rpos->latDeg;
    v.lonDeg = m_rpos->lonDeg;
    v.elevationM = m_rpos->elevationM;
    v.aglM = m_rpos->aglM;
    v.trueHeadingDeg = m_rpos->trueHeadingDeg;
  }
  // The radio altimeter reads the wheels' height, 0 on the runway. Without
  // it, RPOS's height above ground (the centre of gravity's) less that
  // height as it was on the ground, and 0 on the ground.
  v.radioAltFt = RadioAltFt();
  if (m_rpos) {
    v.pitchDeg = m_rpos->pitchDeg;
    v.rollDeg = m_rpos->rollDeg;
  }
  v.normalG = Value(Quantity::kNormalG);
  v.groundSpeedMs = Value(Quantity::kGroundSpeedMs);
  v.touchdownVsMs = m_latchedVsMs.value_or(0.0F);
  v.weatherSet = WeatherSet();
  // Unavailable weather reads the standard atmosphere, calm and clear.
  v.wx11.qnhInHg = Value(Quantity::kQnhInHg11, 0, 29.92F);
  v.wx11.oatC = Value(Quantity::kOatC11, 0, 15.0F);
  v.wx11.windKt = Value(Quantity::kWindKt11);
  // The wind indicator reads magnetic; true = magnetic + variation (east
  // positive), the variation being psi - mag_psi.
  v.wx11.windDirDeg = Value(Quantity::kWindMagDeg11) + (v.rrefTrueHeadingDeg - v.magHeadingDeg);
  v.wx11.visibilityM = Value(Quantity::kVisibilityM11, 0, 10000.0F);
  v.wx12.qnhPa = Value(Quantity::kQnhPa12, 0, 101325.0F);
  v.wx12.oatC = Value(Quantity::kOatC12, 0, 15.0F);
  v.wx12.windMs = Value(Quantity::kWindMs12);
  v.wx12.windDirDeg = Value(Quantity::kWindDirDeg12);
  v.wx12.visibilitySm = Value(Quantity::kVisibilitySm12, 0, 10.0F);
  for (int i = 0; i < kCloudLayers; ++i) {
    const auto layer = static_cast<std::size_t>(i);
    v.wx11.cloudBaseM[layer] = Value(Quantity::kCloudBaseM11, i);
    v.wx11.cloudType[layer] = Value(Quantity::kCloudType11, i);
    v.wx12.cloudBaseM[layer] = Value(Quantity::kCloudBaseM12, i);
    v.wx12.cloudCoverage[layer] = Value(Quantity::kCloudCoverage12, i);
  }
  return v;
}

}  // namespace fr::xpbridge
