// What the bridge asks X-Plane for, and when. X-Plane reads its UDP
// requests once a frame and takes only so many in one frame (about 140;
// the rest are lost without a word), and at 20 frames a second a frame
// lasts 50 ms. The pacer keeps every 50 ms window at one batch of at most
// 100 requests: a batch, then at least 60 ms from its last request to the
// next batch's first. The planner chooses what goes into a batch: every
// subscription not yet asked for, and again, every few seconds, only those
// that have not answered (a lost request, or X-Plane restarted and forgot
// it); never a whole round of names that are answering. A name that has
// not answered within a few seconds of being asked, while X-Plane answers
// others, is unavailable in this X-Plane: it is no longer asked for.
// Near the ground the vertical speed and the on-ground flag are asked for
// again at a higher frequency (the same index again replaces a
// subscription), and at the normal one once away from it: two requests in
// the same batches, under the same pause.
//
// Thread: one thread (the client's); virtual time in, no clock read here.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "xpbridge/state.h"

namespace fr::xpbridge {

struct RequestOptions {
  std::size_t batchSize = 100;               // requests in one batch
  std::chrono::milliseconds batchPause{60};  // from a batch's last request to the next one's first
  // A subscription unheard this long is asked for again, at most this often.
  std::chrono::milliseconds resend{2000};
  // Asked for at least `unavailableRequests` times, unanswered for this long
  // while X-Plane answered others: unavailable.
  std::chrono::milliseconds unavailableAfter{5000};
  int unavailableRequests = 2;
};

// The pause between batches. Any 50 ms window sees at most one batch as
// long as the pause is longer than 50 ms, however long a batch takes.
class RequestPacer {
 public:
  explicit RequestPacer(const RequestOptions& options);
  [[nodiscard]] std::size_t BatchSize() const { return m_batchSize; }
  // Whether a batch may start at `now`.
  [[nodiscard]] bool MayStart(TimePoint now) const { return !m_nextBatch || now >= *m_nextBatch; }
  // When the next batch may start (now, when none is held back).
  [[nodiscard]] TimePoint NextStart(TimePoint now) const;
  // A batch ended: its last request went out at `end`.
  void Ended(TimePoint end) { m_nextBatch = end + m_pause; }

 private:
  std::size_t m_batchSize;
  std::chrono::milliseconds m_pause;
  std::optional<TimePoint> m_nextBatch;
};

inline constexpr int kRposRequest = -1;  // the RPOS stream, in a request list

struct Request {
  int index = 0;  // subscription index, or kRposRequest
  int frequency = 0;
  friend bool operator==(const Request&, const Request&) = default;
};

class RequestPlanner {
 public:
  explicit RequestPlanner(const RequestOptions& options);

  // The requests of the batch due at `now` (empty while the pause runs or
  // nothing is due): the RPOS stream and the subscriptions never asked for
  // or unheard for `resend` since their last request, in index order.
  // Marks the names found unavailable in `state` (TakeNewlyUnavailable).
  [[nodiscard]] std::vector<Request> DueBatch(XPlaneState& state, TimePoint now);
  // The batch went out; its last request at `end`.
  void BatchSent(const std::vector<Request>& batch, TimePoint sentAt, TimePoint end);
  [[nodiscard]] TimePoint NextBatchAt(TimePoint now) const { return m_pacer.NextStart(now); }
  [[nodiscard]] bool MayStart(TimePoint now) const { return m_pacer.MayStart(now); }
  // Subscription indices found unavailable since the last call.
  [[nodiscard]] std::vector<std::size_t> TakeNewlyUnavailable();
  [[nodiscard]] uint64_t Resent() const { return m_resent; }
  // Subscriptions asked for again only to change their frequency.
  [[nodiscard]] uint64_t RateChanges() const { return m_rateChanges; }
  // The frequency the near-ground rows are asked for now.
  [[nodiscard]] int NearGroundRowsHz() const { return m_nearGroundRowsHz; }

 private:
  struct Track {
    std::optional<TimePoint> lastRequest;
    std::optional<TimePoint> askedSince;  // first request not answered yet
    int requests = 0;                     // since askedSince
    int frequency = 0;                    // of the last request
  };
  [[nodiscard]] int FrequencyOf(const Subscription& sub) const;
  RequestOptions m_options;
  RequestPacer m_pacer;
  std::vector<Track> m_tracks;  // per subscription
  Track m_rpos;
  bool m_alive = false;
  TimePoint m_aliveSince{};
  std::vector<std::size_t> m_newlyUnavailable;
  uint64_t m_resent = 0;
  uint64_t m_rateChanges = 0;
  // Chosen once on coming near the ground, so that a frame rate that
  // wobbles from frame to frame does not send requests on every batch.
  int m_nearGroundRowsHz = kFastHz;
};

}  // namespace fr::xpbridge
