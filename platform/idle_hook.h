// Busy-waiting: waits that keep the caller's event loop alive.
//
// The fiscal link's waits can run in slices of at most 200 ms, calling one process-wide idle
// hook after each slice that ended with nothing to do; the window tools set a hook that
// processes their pending events, so a window stays responsive (and can ask for an abort)
// while an exchange waits. Without busy-waiting a wait simply blocks.
#pragma once

#include <poll.h>

#include <atomic>

namespace platform {

using IdleHook = void (*)();

// Installs the hook; nullptr removes it. None by default.
void SetIdleHook(IdleHook hook);
// Calls the hook when one is installed.
void RunIdleHook();

inline constexpr int kIdleSliceMs = 200;

// Waits until `fd` reports one of `events` (POLLIN, POLLOUT) or an error or hang-up, for at
// most `timeout_ms` (negative: no limit), against the monotonic clock of platform/clock.h. With
// `busy`, the wait runs in slices of kIdleSliceMs and calls the hook after each empty slice.
// With `abort` it runs in such slices too, with or without `busy`, and ends before its next
// slice (and before the first) once `*abort` is not 0: so a wait without limit can be ended. EINTR continues
// the wait. Returns the poll revents (> 0), 0 on time-out or abort, -1 when poll failed.
int WaitForFd(int fd, short events, int timeout_ms, bool busy,
              const std::atomic<int>* abort = nullptr);

}  // namespace platform
