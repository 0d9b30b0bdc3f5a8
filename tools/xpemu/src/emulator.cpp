#include "xpemu/emulator.h"

#include <algorithm>
#include <cmath>

namespace fr::xpemu {

namespace {

// The highest frequency kept when the frame rate is not limited.
constexpr int kMaxFrequency = 100;
constexpr double kStandardGravity = 9.80665;
constexpr double kMetresPerFoot = 0.3048;
constexpr double kPi = 3.14159265358979323846;

void Advance(double& nextDue, int frequency, double now) {
  const double period = 1.0 / frequency;
  nextDue += period;
  if (nextDue <= now) nextDue = now + period;
}

}  // namespace

double ZuluSecondsAt(const simemu::Scenario& scenario, double t) {
  const auto& clock = scenario.tracks[simemu::Scenario::kClockMinutes];
  const auto setAt =
      std::upper_bound(clock.begin(), clock.end(), t,
                       [](double x, const simemu::TrackPoint& p) { return x < p.seconds; });
  const simemu::SimValues defaults;
  const double base =
      setAt == clock.begin() ? defaults.hourZ * 60.0 + defaults.minZ : (setAt - 1)->value;
  const double since = setAt == clock.begin() ? 0.0 : (setAt - 1)->seconds;
  return std::fmod(base * 60.0 + std::max(0.0, t - since), 86400.0);
}

Emulator::Emulator(const simemu::Scenario* scenario, const EmulatorOptions& options)
    : m_scenario(scenario), m_options(options), m_random(options.faults.seed) {
  m_utcOffset = m_options.utcOffsetHours ? *m_options.utcOffsetHours
                                         : UtcOffsetForLongitude(ValuesAt(0.0).lonDeg);
}

double Emulator::ScenarioSeconds(double hostSeconds) const {
  const double t = hostSeconds * m_options.speed;
  const Faults& f = m_options.faults;
  if (f.pauseAt < 0.0 || t <= f.pauseAt) return t;
  // Paused, the flight and X-Plane's clock hold; they run on afterwards.
  const double held = f.pauseFor * m_options.speed;
  return t < f.pauseAt + held ? f.pauseAt : t - held;
}

bool Emulator::Paused(double hostSeconds) const {
  const Faults& f = m_options.faults;
  const double t = hostSeconds * m_options.speed;
  return f.pauseAt >= 0.0 && t >= f.pauseAt && t < f.pauseAt + f.pauseFor * m_options.speed;
}

bool Emulator::Ended(double hostSeconds) const {
  return m_scenario == nullptr || ScenarioSeconds(hostSeconds) >= m_scenario->EndSeconds();
}

simemu::SimValues Emulator::ValuesAt(double hostSeconds) const {
  simemu::SimValues values = m_scenario != nullptr
                                 ? m_scenario->ValuesAt(ScenarioSeconds(hostSeconds))
                                 : simemu::SimValues{};
  if (Paused(hostSeconds)) values.paused = true;
  return values;
}

XPlaneContext Emulator::ContextAt(double hostSeconds) const {
  XPlaneContext c;
  c.version = m_options.version;
  const double t = ScenarioSeconds(hostSeconds);
  if (m_scenario != nullptr) {
    c.zuluSeconds = ZuluSecondsAt(*m_scenario, t);
  } else {
    const simemu::SimValues d;
    c.zuluSeconds = std::fmod((d.hourZ * 60.0 + d.minZ) * 60.0 + t, 86400.0);
  }
  c.utcOffsetHours = m_utcOffset;
  c.cgHeightM = m_options.cgHeightM;
  if (m_options.framesPerSecond > 0) c.framePeriodSec = 1.0 / m_options.framesPerSecond;
  // The load factor and the bank from the flight's rates over one frame
  // either side: the vertical acceleration adds to gravity, a coordinated
  // turn banks by atan(speed x turn rate / g). A contact that stops the
  // descent within a few frames reads as the spike of a touch-down.
  if (m_scenario != nullptr) {
    const double h = 0.5 * c.framePeriodSec;
    const simemu::SimValues before = m_scenario->ValuesAt(std::max(0.0, t - h));
    const simemu::SimValues after = m_scenario->ValuesAt(t + h);
    const double span = t + h - std::max(0.0, t - h);
    const double climbAccel = (after.vsFpm - before.vsFpm) * kMetresPerFoot / 60.0 / span;
    double turn = std::fmod(after.trueHeadingDeg - before.trueHeadingDeg + 540.0, 360.0) - 180.0;
    turn = turn * kPi / 180.0 / span;
    const simemu::SimValues now = m_scenario->ValuesAt(t);
    const double speedMs = now.iasKt * 1852.0 / 3600.0;
    const double bank = now.onGround ? 0.0 : std::atan(speedMs * turn / kStandardGravity);
    c.bankDeg = bank * 180.0 / kPi;
    c.normalG = (1.0 + climbAccel / kStandardGravity) / std::cos(bank);
  }
  // The achieved rate changes a little from frame to frame.
  c.actualRateJitter = 0.03 * std::sin(hostSeconds * 7.3);
  return c;
}

int Emulator::FrequencyOf(const Endpoint& from, int32_t index) const {
  const auto it = m_rref.find(std::make_tuple(from, index));
  return it == m_rref.end() ? 0 : it->second.frequency;
}

float Emulator::ValueAt(const std::string& name, double hostSeconds) const {
  return DatarefValue(name, ValuesAt(hostSeconds), ContextAt(hostSeconds)).value_or(0.0F);
}

int Emulator::MaxFrequency() const {
  // X-Plane sends a subscription's values from its frame: at most once a
  // frame, whatever frequency was asked for.
  return m_options.framesPerSecond > 0 ? std::min(m_options.framesPerSecond, kMaxFrequency)
                                       : kMaxFrequency;
}

bool Emulator::Silent(double hostSeconds) const {
  const Faults& f = m_options.faults;
  const double t = ScenarioSeconds(hostSeconds);
  return f.silenceAt >= 0.0 && t >= f.silenceAt && t < f.silenceAt + f.silenceFor;
}

bool Emulator::TakeInFrame(double hostSeconds) {
  if (m_options.requestsPerFrame <= 0 || m_options.framesPerSecond <= 0) return true;
  const auto frame = static_cast<int64_t>(std::floor(hostSeconds * m_options.framesPerSecond));
  if (frame != m_requestFrame) {
    m_requestFrame = frame;
    m_requestsInFrame = 0;
  }
  return ++m_requestsInFrame <= m_options.requestsPerFrame;
}

bool Emulator::Lose() {
  return m_options.faults.lossPercent > 0.0 && m_percent(m_random) < m_options.faults.lossPercent;
}

void Emulator::ApplyRestart(double hostSeconds) {
  const double at = m_options.faults.restartAt;
  if (m_restarted || at < 0.0 || ScenarioSeconds(hostSeconds) < at) return;
  m_restarted = true;
  ++m_stats.restarts;
  m_rref.clear();
  m_rpos.clear();
}

void Emulator::Receive(const Endpoint& from, ByteView datagram, double hostSeconds) {
  ApplyRestart(hostSeconds);
  const std::string_view tag = Tag(datagram);
  if (tag != "RREF" && tag != "RPOS") return;  // X-Plane ignores what it does not know
  ++m_stats.requests;
  if (!TakeInFrame(hostSeconds)) {
    ++m_stats.overFrameLimit;
    ++m_stats.ignored;
    return;
  }
  if (m_stats.requests <= static_cast<uint64_t>(std::max(0, m_options.faults.dropFirst)) ||
      Silent(hostSeconds) || Lose()) {
    ++m_stats.ignored;
    return;
  }
  if (tag == "RREF") {
    const std::optional<RrefRequest> r = ParseRrefRequest(datagram);
    if (!r || r->frequency < 0) return;
    const auto key = std::make_tuple(from, r->index);
    if (r->frequency == 0) {
      m_rref.erase(key);
      return;
    }
    if (!DatarefValue(r->name, ValuesAt(hostSeconds), ContextAt(hostSeconds))) {
      // Never answered: the index keeps nothing (an earlier subscription
      // under it is replaced by this one, which sends nothing).
      ++m_stats.unknownNames;
      m_rref.erase(key);
      return;
    }
    m_rref[key] = {r->name, std::min(r->frequency, MaxFrequency()), hostSeconds};
    if (m_restarted) ++m_stats.subscribedAfterRestart;
    return;
  }
  const std::optional<int> frequency = ParseRposRequest(datagram);
  if (!frequency) return;
  if (*frequency == 0) {
    m_rpos.erase(from);
  } else {
    m_rpos[from] = {"", std::min(*frequency, MaxFrequency()), hostSeconds};
    if (m_restarted) ++m_stats.subscribedAfterRestart;
  }
}

void Emulator::Send(std::vector<Outgoing>& out, const Endpoint& to, Bytes datagram) {
  if (Lose()) {
    ++m_stats.lost;
    return;
  }
  ++m_stats.sent;
  out.push_back({to, std::move(datagram)});
}

std::vector<Outgoing> Emulator::Poll(double hostSeconds) {
  ApplyRestart(hostSeconds);
  std::vector<Outgoing> out;
  if (Silent(hostSeconds)) return out;
  ++m_frame;
  const simemu::SimValues values = ValuesAt(hostSeconds);
  const XPlaneContext context = ContextAt(hostSeconds);

  // The map is ordered by source, then index: one run of entries per source.
  std::vector<RrefValue> due;
  for (auto it = m_rref.begin(); it != m_rref.end();) {
    const Endpoint source = std::get<0>(it->first);
    due.clear();
    for (; it != m_rref.end() && std::get<0>(it->first) == source; ++it) {
      Subscription& s = it->second;
      if (s.nextDue > hostSeconds) continue;
      Advance(s.nextDue, s.frequency, hostSeconds);
      due.push_back({std::get<1>(it->first), DatarefValue(s.name, values, context).value_or(0.0F)});
    }
    for (Bytes& d : EncodeRrefReplies(due)) Send(out, source, std::move(d));
  }
  for (auto& [source, s] : m_rpos) {
    if (s.nextDue > hostSeconds) continue;
    Advance(s.nextDue, s.frequency, hostSeconds);
    Rpos position = PositionOf(values, m_options.cgHeightM);
    position.rollDeg = static_cast<float>(context.bankDeg);
    Send(out, source, EncodeRpos(position));
  }
  return out;
}

double Emulator::NextDue(double hostSeconds) const {
  double next = hostSeconds + 1.0;
  for (const auto& [key, s] : m_rref) next = std::min(next, s.nextDue);
  for (const auto& [key, s] : m_rpos) next = std::min(next, s.nextDue);
  return std::max(next, hostSeconds);
}

}  // namespace fr::xpemu
