/*
 * Each clock seam is an atomic pointer that stays null until a test stores one. LocalNow and
 * Monotonic load it on every call and use the system clock while it is null, so a test can set or
 * restore a clock between calls from any thread.
 */
#include "platform/clock.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<LocalTimeSource> test_source{nullptr};

std::chrono::steady_clock::time_point SystemNow() { return std::chrono::steady_clock::now(); }

constexpr MonotonicClock kSystemMonotonic = {SystemNow, ::poll};

std::atomic<const MonotonicClock*> test_monotonic{nullptr};

}  // namespace

std::tm LocalNow() {
  if (LocalTimeSource source = test_source.load()) {
    return source();
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

void SetLocalTimeSourceForTesting(LocalTimeSource source) { test_source.store(source); }

const MonotonicClock& SystemMonotonicClock() { return kSystemMonotonic; }

const MonotonicClock& Monotonic() {
  const MonotonicClock* clock = test_monotonic.load();
  return clock != nullptr ? *clock : kSystemMonotonic;
}

void SetMonotonicClockForTesting(const MonotonicClock* clock) { test_monotonic.store(clock); }

}  // namespace platform
