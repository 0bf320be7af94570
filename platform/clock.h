// The clocks the code reads, each behind one seam that tests can replace: the local date and
// time, and the monotonic clock that the serial line's waits count on.
#pragma once

#include <poll.h>

#include <chrono>
#include <ctime>

namespace platform {

// The current local time (localtime_r of the system clock), or the test's clock when set.
std::tm LocalNow();

// Replaces the clock; nullptr restores the system clock. For tests only.
using LocalTimeSource = std::tm (*)();
void SetLocalTimeSourceForTesting(LocalTimeSource source);

// The monotonic clock of the waits that end by a time-out (a byte awaited from the printer, the
// idle slices of busy-waiting), and the poll that waits on it. A test replaces both with a clock
// that moves on by itself while nothing can come, so that a silent printer costs no real time;
// the code that waits is the same.
struct MonotonicClock {
  std::chrono::steady_clock::time_point (*now)();
  // As poll(2): waits at most timeout_ms of this clock (negative: without limit, 0: not at all).
  int (*poll)(pollfd* fds, nfds_t count, int timeout_ms);
};

// CLOCK_MONOTONIC and poll(2).
const MonotonicClock& SystemMonotonicClock();
// The clock in use: the test's, else the system's.
const MonotonicClock& Monotonic();
// Replaces the clock; nullptr restores the system's. For tests only; the table must outlive its
// use.
void SetMonotonicClockForTesting(const MonotonicClock* clock);

}  // namespace platform
