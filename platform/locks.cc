/*
 * Each wrapper returns 0 or an errno. Every lock and wait result passes through TakeOver, and
 * conditions are bound to CLOCK_MONOTONIC, so the absolute time that MonotonicDeadline gives is
 * the one WaitCondition expects.
 */
#include "platform/locks.h"

#include <cerrno>

namespace platform {

namespace {

// The owner died holding the mutex: take it over as it is.
int TakeOver(pthread_mutex_t* mutex, int result) {
  // Only a robust mutex reports EOWNERDEAD, and InitMutex makes one only when it is
  // process-shared. Marking it consistent keeps later lockers from getting ENOTRECOVERABLE once it
  // is unlocked.
  if (result == EOWNERDEAD) return pthread_mutex_consistent(mutex);
  return result;
}

}  // namespace

int InitMutex(pthread_mutex_t* mutex, bool recursive, bool process_shared) {
  pthread_mutexattr_t attr;
  int error = pthread_mutexattr_init(&attr);
  if (error != 0) return error;
  if (recursive) error = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (error == 0 && process_shared) {
    error = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    if (error == 0) error = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  }
  if (error == 0) error = pthread_mutex_init(mutex, &attr);
  // The attributes are destroyed on every path once their init succeeded, whatever error came
  // after.
  pthread_mutexattr_destroy(&attr);
  return error;
}

int LockMutex(pthread_mutex_t* mutex) { return TakeOver(mutex, pthread_mutex_lock(mutex)); }

int TryLockMutex(pthread_mutex_t* mutex) { return TakeOver(mutex, pthread_mutex_trylock(mutex)); }

int InitCondition(pthread_cond_t* condition, bool process_shared) {
  pthread_condattr_t attr;
  int error = pthread_condattr_init(&attr);
  if (error != 0) return error;
  error = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (error == 0 && process_shared) error = pthread_condattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (error == 0) error = pthread_cond_init(condition, &attr);
  pthread_condattr_destroy(&attr);
  return error;
}

int WaitCondition(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* deadline) {
  int result = deadline == nullptr ? pthread_cond_wait(condition, mutex)
                                   : pthread_cond_timedwait(condition, mutex, deadline);
  return TakeOver(mutex, result);
}

timespec MonotonicDeadline(unsigned ms) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += static_cast<time_t>(ms / 1000);
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // Example: at 5 s 900000000 ns, 250 ms gives 1150000000 ns, which carries to 6 s 150000000 ns.
  // One carry is enough because each addend is below 1000000000.
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

}  // namespace platform
