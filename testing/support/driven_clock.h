// A monotonic clock for the link's waits (platform/clock.h) that the test drives: it runs with the
// real clock, and a wait with a time-out that nothing can end has its time-out come at once.
// Nothing can end it when `quiet` holds (the peer has nothing on its way and sends nothing
// unasked: SimPrinter::Quiet) and the awaited descriptors still have nothing. A silent printer's
// two seconds then cost no real time, while an answer that is on its way is waited for in real
// time.
//
//   testsupport::DrivenClock clock([this] { return printer_.Quiet(); });
//
// One at a time; the real clock is back when it is destroyed.
#pragma once

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <utility>

#include "platform/clock.h"

namespace testsupport {

class DrivenClock {
 public:
  explicit DrivenClock(std::function<bool()> quiet) : quiet_(std::move(quiet)) {
    instance_.store(this);
    platform::SetMonotonicClockForTesting(&Table());
  }
  ~DrivenClock() {
    platform::SetMonotonicClockForTesting(nullptr);
    instance_.store(nullptr);
  }
  DrivenClock(const DrivenClock&) = delete;
  DrivenClock& operator=(const DrivenClock&) = delete;

  using Clock = std::chrono::steady_clock;

  // The time that waits have skipped so far.
  Clock::duration Skipped() const { return Clock::duration(skipped_.load()); }

 private:
  // How often a wait that something may still end looks at `quiet` again, in real time.
  static constexpr int kLookMs = 5;

  static const platform::MonotonicClock& Table() {
    static const platform::MonotonicClock table = {Now, Poll};
    return table;
  }

  static Clock::time_point Now() { return Clock::now() + instance_.load()->Skipped(); }

  static int Poll(pollfd* fds, nfds_t count, int timeout_ms) {
    if (timeout_ms == 0) return ::poll(fds, count, 0);
    DrivenClock* self = instance_.load();
    const Clock::time_point deadline = Now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (int n = ::poll(fds, count, 0); n != 0) return n;
      // A wait without a time-out is never cut short, however quiet the line.
      if (timeout_ms > 0 && self->quiet_()) {
        // What arrived while the peer was asked still ends the wait.
        if (int n = ::poll(fds, count, 0); n != 0) return n;
        const Clock::duration left = deadline - Now();
        if (left > Clock::duration::zero()) self->skipped_ += left.count();
        return 0;
      }
      int look = kLookMs;
      if (timeout_ms > 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Now()).count();
        if (left <= 0) return 0;
        look = static_cast<int>(std::min<long long>(look, left));
      }
      if (int n = ::poll(fds, count, look); n != 0) return n;
    }
  }

  static inline std::atomic<DrivenClock*> instance_{nullptr};
  std::function<bool()> quiet_;
  std::atomic<Clock::rep> skipped_{0};
};

}  // namespace testsupport
