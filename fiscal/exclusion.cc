/*
 * Implements the one-unit exclusion with an inner mutex that guards created_, held_ and owner_,
 * and a condition variable that is signalled on release. Enter and Take both lock the mutex and
 * share EnterLocked, but only Enter first refuses a unit that was never created. Leave clears the
 * holder and wakes a waiter. The fork calls keep mutex_ locked across the fork, so the child
 * copies it in a known state.
 */
#include "fiscal/exclusion.h"

#include <chrono>
#include <new>

#include "platform/idle_hook.h"

namespace fiscal {

bool Exclusion::created() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return created_;
}

void Exclusion::Create() {
  std::lock_guard<std::mutex> lock(mutex_);
  created_ = true;
}

int Exclusion::Enter(bool wait, bool in_idle_slices) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!created_) return -1;
  return EnterLocked(lock, wait, in_idle_slices);
}

int Exclusion::Take(bool wait, bool in_idle_slices) {
  std::unique_lock<std::mutex> lock(mutex_);
  return EnterLocked(lock, wait, in_idle_slices);
}

int Exclusion::EnterLocked(std::unique_lock<std::mutex>& lock, bool wait, bool in_idle_slices) {
  // Checked before any wait, because a thread that already holds the unit would otherwise wait for
  // itself forever.
  if (held_ && owner_ == std::this_thread::get_id()) return -1;
  while (held_) {
    if (!wait) return -1;
    if (!in_idle_slices) {
      released_.wait(lock, [this] { return !held_; });
    } else if (!released_.wait_for(lock, std::chrono::milliseconds(platform::kIdleSliceMs),
                                   [this] { return !held_; })) {
      // The mutex is dropped around the hook so that other threads can Leave meanwhile; the loop
      // then checks held_ again.
      lock.unlock();
      platform::RunIdleHook();
      lock.lock();
    }
  }
  held_ = true;
  owner_ = std::this_thread::get_id();
  return 0;
}

int Exclusion::Leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!held_) return -1;
  held_ = false;
  owner_ = std::thread::id();
  released_.notify_one();
  return 0;
}

bool Exclusion::HeldHere() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_ && owner_ == std::this_thread::get_id();
}

void Exclusion::LockForFork() { mutex_.lock(); }

void Exclusion::UnlockAfterFork() { mutex_.unlock(); }

// The child's only thread is the one that forked; the lock it held across the fork and the
// condition's waiters are the parent's, so both begin anew.
void Exclusion::ResetInChild() {
  new (&mutex_) std::mutex;
  new (&released_) std::condition_variable;
  held_ = false;
  owner_ = std::thread::id();
}

}  // namespace fiscal
