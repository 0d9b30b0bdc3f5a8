// What the bridge knows of X-Plane: the subscriptions it holds (one client
// index per dataref element), the latest value of each with the time it
// came, the latest RPOS reply, the aircraft title assembled byte by byte,
// and whether everything is fresh enough to call the simulator ready.
//
// Thread: one thread (the bridge's loop); no locking.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xpbridge/convert.h"
#include "xpbridge/datarefs.h"
#include "xpbridge/protocol.h"

namespace fr::xpbridge {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// One subscribed element; its client index is its position in the list.
struct Subscription {
  const Dataref* row = nullptr;
  int element = 0;  // 0 .. row->count - 1
  std::string name;
};

// Every element of every row that applies to X-Plane `major` (0: unknown,
// both weather sets), in table order.
[[nodiscard]] std::vector<Subscription> BuildSubscriptions(int major);

// How long a value may stay unrefreshed before it counts as stale.
struct Freshness {
  std::chrono::milliseconds fast{1000};  // fast group and RPOS (ten of its periods)
  std::chrono::milliseconds slow{3000};  // slow group (three of its periods)
};

// The aircraft title, read one byte per element: a read is complete once
// every element has come since the previous complete read; the title is
// published when two complete reads in a row give the same text, so that a
// title caught half-way through a change is never shown.
class TitleAssembler {
 public:
  explicit TitleAssembler(std::size_t bytes = kTitleBytes);
  // `value` is the byte as X-Plane sends it, a float: 0-255, or a byte
  // above 127 read as a signed char (-128 to -1).
  void OnByte(std::size_t element, float value);
  // The element never answers (unavailable): it reads 0 in every read.
  void MarkUnavailable(std::size_t element);
  // Forgets the read in progress (after a re-subscription); the published
  // title stays.
  void RestartRead();
  [[nodiscard]] const std::optional<std::string>& Published() const { return m_published; }

 private:
  std::vector<char> m_bytes;
  std::vector<bool> m_seen;
  std::vector<bool> m_unavailable;
  std::size_t m_seenCount = 0;
  void CompleteIfAllSeen();
  std::optional<std::string> m_lastComplete;
  std::optional<std::string> m_published;
};

// Near the ground (see XPlaneState::NearGround).
inline constexpr double kNearGroundFt = 50.0;
inline constexpr double kAwayFromGroundFt = 100.0;
inline constexpr std::chrono::milliseconds kAfterGroundChange{5000};

class XPlaneState {
 public:
  explicit XPlaneState(int major, Freshness freshness = {});

  [[nodiscard]] const std::vector<Subscription>& Subscriptions() const { return m_subs; }
  [[nodiscard]] int Major() const { return m_major; }

  // Applies one RREF reply; indices outside the subscription list are
  // ignored. Returns the number of pairs used.
  std::size_t OnRref(const RrefReply& reply, TimePoint now);
  void OnRpos(const RposReply& rpos, TimePoint now);
  // Every subscription was sent again: values count as fresh again only
  // once they come after this.
  void OnResubscribed(TimePoint now);

  // Whether subscription i / the RPOS stream came within its freshness limit.
  [[nodiscard]] bool IsFresh(std::size_t index, TimePoint now) const;
  [[nodiscard]] bool RposFresh(TimePoint now) const;
  // Whether subscription i matters for "ready": every available row but
  // the other weather set's (both sets until the one in use is known).
  [[nodiscard]] bool Needed(std::size_t index) const;
  // Subscription i never answered: this X-Plane does not have the name. It
  // is no longer needed and its quantity reads its fallback.
  void MarkUnavailable(std::size_t index);
  [[nodiscard]] bool Unavailable(std::size_t index) const { return m_unavailable[index]; }
  [[nodiscard]] std::optional<TimePoint> ReceivedAt(std::size_t index) const {
    return m_received[index];
  }
  [[nodiscard]] std::optional<TimePoint> RposReceivedAt() const { return m_rposReceived; }
  // Indices of the needed subscriptions that are not fresh.
  [[nodiscard]] std::vector<std::size_t> StaleSubscriptions(TimePoint now) const;
  // Indices of the needed subscriptions not received within `quiet`
  // (never received included).
  [[nodiscard]] std::vector<std::size_t> UnheardFor(std::chrono::milliseconds quiet,
                                                    TimePoint now) const;
  [[nodiscard]] bool RposUnheardFor(std::chrono::milliseconds quiet, TimePoint now) const;
  // Every needed subscription and the RPOS stream fresh, and a title published.
  [[nodiscard]] bool Ready(TimePoint now) const;
  // The time of the last datagram from X-Plane (RREF or RPOS), if any.
  [[nodiscard]] std::optional<TimePoint> LastHeard() const { return m_lastHeard; }
  // The weather set in use: the version's; when the version is unknown,
  // 12 once a name of X-Plane 12's set has answered, 11 once they are all
  // unavailable (11 until then).
  [[nodiscard]] int WeatherSet() const;
  [[nodiscard]] bool WeatherSetKnown() const;

  // Near the ground: airborne below kNearGroundFt (until above
  // kAwayFromGroundFt), or within kAfterGroundChange of an air-to-ground or
  // ground-to-air change. The vertical speed and the on-ground flag are then
  // asked for at NearGroundHz(FrameRate()).
  [[nodiscard]] bool NearGround(TimePoint now) const;
  // X-Plane's frame rate from its frame period, whole frames a second
  // rounded down; 0 while not known.
  [[nodiscard]] int FrameRate() const;
  // The touch-down rate (m/s): the vertical speed of the latest sample
  // taken in the air, held while on the ground; nullopt before the first.
  [[nodiscard]] std::optional<float> LatchedVerticalSpeed() const { return m_latchedVsMs; }

  [[nodiscard]] XPlaneValues Values(TimePoint now, int hostYear) const;
  [[nodiscard]] const TitleAssembler& Title() const { return m_title; }

 private:
  [[nodiscard]] std::chrono::milliseconds Limit(const Subscription& sub) const;
  // The latest value of a quantity's element; `fallback` when it is not
  // subscribed or unavailable.
  [[nodiscard]] float Value(Quantity quantity, int element = 0, float fallback = 0.0F) const;
  [[nodiscard]] bool Available(Quantity quantity) const;
  [[nodiscard]] bool Heard(Quantity quantity) const;
  // The radio altitude served: the radio altimeter, else RPOS's height less
  // its value on the ground (0 on the ground).
  [[nodiscard]] double RadioAltFt() const;
  // After each datagram: the latch and the near-ground state follow the
  // latest vertical speed, on-ground flag and height.
  void FollowGround(TimePoint now);

  int m_major;
  Freshness m_freshness;
  std::vector<Subscription> m_subs;
  std::vector<float> m_values;
  std::vector<std::optional<TimePoint>> m_received;
  std::vector<bool> m_unavailable;
  // The sim speed before a pause: X-Plane's reads 0 while paused, and a
  // pause is not a change of simulation rate.
  float m_heldSimSpeed = 1.0F;
  // RPOS's height above ground with the wheels on it: the centre of
  // gravity's height, taken off for the radio altitude's fallback.
  std::optional<double> m_groundAglM;
  // Where each quantity's first element sits in m_subs (-1 when not subscribed).
  std::array<int, 64> m_first{};
  static_assert(static_cast<std::size_t>(Quantity::kCloudCoverage12) < 64);
  std::optional<float> m_latchedVsMs;
  std::optional<bool> m_onGround;  // as last followed
  std::optional<TimePoint> m_groundChangedAt;
  bool m_lowInTheAir = false;  // airborne below kNearGroundFt, until kAwayFromGroundFt
  std::optional<RposReply> m_rpos;
  std::optional<TimePoint> m_rposReceived;
  std::optional<TimePoint> m_lastHeard;
  TitleAssembler m_title;
};

}  // namespace fr::xpbridge
