// Production adapters of the loop's environment: the real host clock and the
// real sleep of the calling thread.
#pragma once

#include "recorder/environment.h"

namespace fr::recorder {

// std::chrono::system_clock, whose epoch is 1970-01-01 00:00:00 UTC.
class SystemClock final : public HostClock {
 public:
  [[nodiscard]] int64_t NowSeconds() override;
  [[nodiscard]] int64_t NowMilliseconds() override;
  // std::chrono::steady_clock.
  [[nodiscard]] int64_t MonotonicMilliseconds() override;
};

// std::this_thread::sleep_for on the calling (worker) thread.
class ThreadSleeper final : public Sleeper {
 public:
  void Sleep(uint32_t milliseconds) override;
};

}  // namespace fr::recorder
