/*
 * Implements Semaphore on a State holding a mutex, a condition and the count: an unnamed semaphore
 * keeps it in `own_`, while a named one opens it through platform::SharedObjectOpen with
 * InitShared as the initializer. Wait, Signal and GetCount each lock the mutex, work on
 * `state_->count` and unlock; with no state they fail or give 0.
 */
#include "base/semaphore.h"

#include <cerrno>

#include "base/error_handling.h"
#include "platform/locks.h"

namespace {

// Tells a named semaphore from the other shared objects ("SEMA").
constexpr std::uint32_t kSemaphoreKind = 0x414D4553;

// When the condition cannot be made, the mutex already made is destroyed, so a failure leaves
// nothing half made.
int InitState(Semaphore::State* state, unsigned count, bool shared) {
  int error = platform::InitMutex(&state->mutex, false, shared);
  if (error != 0) return error;
  error = platform::InitCondition(&state->available, shared);
  if (error != 0) {
    pthread_mutex_destroy(&state->mutex);
    return error;
  }
  state->count = count;
  return 0;
}

int InitShared(void* body, void* count) {
  return InitState(static_cast<Semaphore::State*>(body), *static_cast<unsigned*>(count), true);
}

}  // namespace

Semaphore::Semaphore(const char* name, unsigned initial_count) {
  int error = EINVAL;
  // A count above MAX_COUNT keeps error EINVAL and `state_` null, which reaches Abort below.
  if (initial_count <= MAX_COUNT) {
    if (name == nullptr) {
      error = InitState(&own_, initial_count, false);
      if (error == 0) state_ = &own_;
    } else {
      error = platform::SharedObjectOpen(name, kSemaphoreKind, sizeof(State), InitShared,
                                         &initial_count, &shared_);
      if (error == 0) state_ = static_cast<State*>(shared_.body);
    }
  }
  if (state_ == nullptr) ErrorHandling::Abort("Error opening semaphore %s", name != nullptr ? name : "");
}

Semaphore::~Semaphore() {
  if (state_ == &own_) {
    pthread_cond_destroy(&own_.available);
    pthread_mutex_destroy(&own_.mutex);
  }
  // A named semaphore stays for the other processes: only our mapping goes.
  platform::SharedObjectClose(&shared_);
}

bool Semaphore::Wait(unsigned milliseconds) {
  if (state_ == nullptr || platform::LockMutex(&state_->mutex) != 0) return false;
  timespec deadline{};
  // The deadline is fixed once, so a wakeup that finds no unit waits only for the time that is
  // left.
  if (milliseconds != INFINITE_WAIT) deadline = platform::MonotonicDeadline(milliseconds);
  int result = 0;
  // With 0 milliseconds the loop never runs; a nonzero result (the deadline passed) ends it. The
  // count is checked again after the loop, so a unit given just at the deadline is still taken.
  while (state_->count == 0 && result == 0 && milliseconds != 0) {
    result = platform::WaitCondition(&state_->available, &state_->mutex,
                                     milliseconds == INFINITE_WAIT ? nullptr : &deadline);
  }
  bool taken = state_->count > 0;
  if (taken) --state_->count;
  pthread_mutex_unlock(&state_->mutex);
  return taken;
}

bool Semaphore::Signal() {
  if (state_ == nullptr || platform::LockMutex(&state_->mutex) != 0) return false;
  // At MAX_COUNT neither the count changes nor a waiter is woken.
  bool given = state_->count < MAX_COUNT;
  if (given) {
    ++state_->count;
    pthread_cond_signal(&state_->available);
  }
  pthread_mutex_unlock(&state_->mutex);
  return given;
}

unsigned Semaphore::GetCount() {
  if (state_ == nullptr || platform::LockMutex(&state_->mutex) != 0) return 0;
  unsigned count = state_->count;
  pthread_mutex_unlock(&state_->mutex);
  return count;
}
