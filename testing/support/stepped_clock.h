// A monotonic clock for the link's waits (platform/clock.h) whose time moves only when the test
// lets it. A wait with a time-out that its descriptor does not end is held: until the test lets
// its time-out come (Let), or, once the clock runs free (RunFree), at once. A wait that its
// descriptor ends, and a wait without a time-out, are never held and cost the clock nothing. So
// a test sees which waits a call makes, and reads how much of the link's time passed between two
// events from the clock alone, however loaded the machine.
//
//   testsupport::SteppedClock clock;
//   ... a call waits on fd in another thread ...
//   ASSERT_TRUE(testsupport::WaitUntil([&] { return clock.Holds(fd); }));
//   clock.Let(fd);                        // that wait's time passes; the call goes on
//
// One at a time; the real clock is back when it is destroyed.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/clock.h"

namespace testsupport {

class SteppedClock {
 public:
  using Clock = std::chrono::steady_clock;

  SteppedClock() {
    instance_.store(this);
    platform::SetMonotonicClockForTesting(&Table());
  }
  ~SteppedClock() {
    platform::SetMonotonicClockForTesting(nullptr);
    instance_.store(nullptr);
  }
  SteppedClock(const SteppedClock&) = delete;
  SteppedClock& operator=(const SteppedClock&) = delete;

  // The time that passed on the clock since it was made.
  std::chrono::milliseconds Elapsed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::chrono::milliseconds(now_ms_);
  }

  // A wait on `fd` is held now.
  bool Holds(int fd) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto held = held_.find(fd);
    return held != held_.end() && held->second > 0;
  }

  // Lets one wait on `fd` time out (the one held now, else the next one), and returns once it
  // did, or false after a minute, which only a hang can take.
  bool Let(int fd) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++granted_[fd];
    changed_.notify_all();
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return granted_[fd] == 0; });
  }

  // From now on every held wait times out at once.
  void RunFree() {
    std::lock_guard<std::mutex> lock(mutex_);
    free_ = true;
    changed_.notify_all();
  }

  // The waits that timed out on `fd` so far.
  int TimedOut(int fd) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto n = timed_out_.find(fd);
    return n == timed_out_.end() ? 0 : n->second;
  }

 private:
  // How often a held wait looks at its descriptor again, in real time.
  static constexpr int kLookMs = 2;

  static const platform::MonotonicClock& Table() {
    static const platform::MonotonicClock table = {Now, Poll};
    return table;
  }

  static Clock::time_point Now() {
    SteppedClock* self = instance_.load();
    std::lock_guard<std::mutex> lock(self->mutex_);
    return Clock::time_point(std::chrono::milliseconds(self->now_ms_));
  }

  static int Poll(pollfd* fds, nfds_t count, int timeout_ms) {
    if (timeout_ms == 0) return ::poll(fds, count, 0);
    SteppedClock* self = instance_.load();
    const int fd = count > 0 ? fds[0].fd : -1;
    std::unique_lock<std::mutex> lock(self->mutex_);
    ++self->held_[fd];
    for (;;) {
      lock.unlock();
      const int ready = ::poll(fds, count, 0);
      lock.lock();
      if (ready != 0) break;
      if (timeout_ms > 0 && (self->free_ || self->granted_[fd] > 0)) {
        if (!self->free_) --self->granted_[fd];
        self->now_ms_ += timeout_ms;
        ++self->timed_out_[fd];
        --self->held_[fd];
        self->changed_.notify_all();
        return 0;
      }
      self->changed_.wait_for(lock, std::chrono::milliseconds(kLookMs));
    }
    --self->held_[fd];
    lock.unlock();
    return ::poll(fds, count, 0);
  }

  static inline std::atomic<SteppedClock*> instance_{nullptr};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  long long now_ms_ = 0;
  bool free_ = false;
  std::map<int, int> held_;
  std::map<int, int> granted_;
  std::map<int, int> timed_out_;
};

}  // namespace testsupport
