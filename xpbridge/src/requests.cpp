#include "xpbridge/requests.h"

#include <algorithm>
#include <utility>

namespace fr::xpbridge {

RequestPacer::RequestPacer(const RequestOptions& options)
    : m_batchSize(std::max<std::size_t>(1, options.batchSize)), m_pause(options.batchPause) {}

TimePoint RequestPacer::NextStart(TimePoint now) const {
  return m_nextBatch ? std::max(now, *m_nextBatch) : now;
}

RequestPlanner::RequestPlanner(const RequestOptions& options)
    : m_options(options), m_pacer(options) {}

std::vector<Request> RequestPlanner::DueBatch(XPlaneState& state, TimePoint now) {
  std::vector<Request> batch;
  if (!m_pacer.MayStart(now)) return batch;
  const std::vector<Subscription>& subs = state.Subscriptions();
  m_tracks.resize(subs.size());
  if (!state.NearGround(now)) {
    m_nearGroundRowsHz = kFastHz;
  } else if (m_nearGroundRowsHz == kFastHz) {
    m_nearGroundRowsHz = NearGroundHz(state.FrameRate());
  }

  // X-Plane answers: what it has not answered since then is missing on its
  // own. The wait for an answer counts from when X-Plane came back, so that
  // names asked for during a silence are not given up at once.
  const std::optional<TimePoint> heard = state.LastHeard();
  const bool alive = heard && now - *heard < m_options.resend / 2;
  if (alive && !m_alive) m_aliveSince = now;
  m_alive = alive;

  const auto due = [&](Track& track, const std::optional<TimePoint>& received) {
    if (track.askedSince && received && *received >= *track.askedSince) {
      track.askedSince.reset();
      track.requests = 0;
    }
    if (!track.lastRequest) return true;
    return (!received || now - *received >= m_options.resend) &&
           now - *track.lastRequest >= m_options.resend;
  };
  const std::size_t limit = m_pacer.BatchSize();
  if (due(m_rpos, state.RposReceivedAt()) && batch.size() < limit) {
    batch.push_back({kRposRequest, kRposHz});
  }
  for (std::size_t i = 0; i < subs.size(); ++i) {
    if (state.Unavailable(i)) continue;
    Track& track = m_tracks[i];
    const int frequency = FrequencyOf(subs[i]);
    // A subscription streaming at another frequency is asked for again at
    // this one.
    const bool isDue =
        due(track, state.ReceivedAt(i)) || (track.lastRequest && track.frequency != frequency);
    // Only a name that has never answered is missing from this X-Plane: one
    // that has answered exists, and a few lost datagrams on a busy network
    // must not cost a core value for the rest of the flight.
    if (!state.ReceivedAt(i) && track.askedSince && m_alive &&
        track.requests >= m_options.unavailableRequests &&
        now - std::max(*track.askedSince, m_aliveSince) >= m_options.unavailableAfter) {
      state.MarkUnavailable(i);
      m_newlyUnavailable.push_back(i);
      continue;
    }
    if (isDue && batch.size() < limit) {
      batch.push_back({static_cast<int>(i), frequency});
    }
  }
  return batch;
}

void RequestPlanner::BatchSent(const std::vector<Request>& batch, TimePoint sentAt, TimePoint end) {
  if (batch.empty()) return;
  for (const Request& r : batch) {
    Track& track = r.index == kRposRequest ? m_rpos : m_tracks[static_cast<std::size_t>(r.index)];
    if (track.lastRequest && track.frequency != r.frequency) {
      ++m_rateChanges;
    } else if (track.lastRequest) {
      ++m_resent;
    }
    track.frequency = r.frequency;
    track.lastRequest = sentAt;
    if (!track.askedSince) track.askedSince = sentAt;
    ++track.requests;
  }
  m_pacer.Ended(end);
}

int RequestPlanner::FrequencyOf(const Subscription& sub) const {
  return FollowedNearGround(sub.row->quantity) ? m_nearGroundRowsHz : GroupHz(sub.row->group);
}

std::vector<std::size_t> RequestPlanner::TakeNewlyUnavailable() {
  return std::exchange(m_newlyUnavailable, {});
}

}  // namespace fr::xpbridge
