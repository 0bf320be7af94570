// pthread mutexes and condition variables as the library's locks use them.
//
// A process-shared mutex is also robust: when its owner dies, the next locker takes it over and
// the lock calls here report that as a plain success (the data it guards are a count and
// nothing else, which no half-done step can leave inconsistent). Condition variables wait on
// the monotonic clock, so a change of the system time neither stretches nor cuts a wait.
#pragma once

#include <pthread.h>
#include <time.h>

namespace platform {

// Each returns 0 or an errno value.
int InitMutex(pthread_mutex_t* mutex, bool recursive, bool process_shared);
int LockMutex(pthread_mutex_t* mutex);
// EBUSY when another thread holds it.
int TryLockMutex(pthread_mutex_t* mutex);
int InitCondition(pthread_cond_t* condition, bool process_shared);
// Waits for a signal, until `deadline` on CLOCK_MONOTONIC (nullptr: no limit); ETIMEDOUT after
// the deadline. The mutex is held again on return, whatever the result.
int WaitCondition(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* deadline);

// The CLOCK_MONOTONIC time `ms` milliseconds from now.
timespec MonotonicDeadline(unsigned ms);

}  // namespace platform
