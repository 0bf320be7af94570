/*
 * WaitForFd polls one descriptor through the clock that Monotonic returns, so a test clock drives
 * both the deadline and the poll itself. A wait that is busy or can be aborted is cut into slices
 * of kIdleSliceMs, and the installed hook runs after each busy slice that polled nothing.
 */
#include "platform/idle_hook.h"

#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/clock.h"

namespace platform {

namespace {

std::atomic<IdleHook> idle_hook{nullptr};

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, never below 0.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Monotonic().now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

void SetIdleHook(IdleHook hook) { idle_hook.store(hook); }

void RunIdleHook() {
  if (IdleHook hook = idle_hook.load()) hook();
}

int WaitForFd(int fd, short events, int timeout_ms, bool busy, const std::atomic<int>* abort) {
  const bool limited = timeout_ms >= 0;
  const bool sliced = busy || abort != nullptr;
  const Clock::time_point deadline =
      Monotonic().now() + std::chrono::milliseconds(limited ? timeout_ms : 0);
  for (;;) {
    if (abort != nullptr && abort->load() != 0) return 0;
    int wait_ms = limited ? MsLeft(deadline) : -1;
    // With timeout 500 and busy, the slices are 200, 200 and then 100 as MsLeft shrinks. Without a
    // limit, every slice is 200.
    if (sliced && (wait_ms < 0 || wait_ms > kIdleSliceMs)) wait_ms = kIdleSliceMs;
    pollfd p{fd, events, 0};
    int n = Monotonic().poll(&p, 1, wait_ms);
    if (n > 0) return p.revents;
    if (n < 0 && errno != EINTR) return -1;
    if (limited && MsLeft(deadline) == 0) return 0;
    if (n == 0 && busy) RunIdleHook();
  }
}

}  // namespace platform
