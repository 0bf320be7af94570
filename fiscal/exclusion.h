// A port record's exclusion: a semaphore of one unit (count 1, maximum 1) that one exchange,
// one fetch of the last answer or one fetch of the last status holds while it works.
//
// It records the thread that holds it, so a call made on the same thread while the unit is
// held (from the idle hook that a busy-waiting wait runs) fails at once instead of waiting
// for itself.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace fiscal {

class Exclusion {
 public:
  // Created by the first exchange on the record and kept until the process ends.
  bool created() const;
  void Create();

  // Takes the unit: 0, or -1 when not created, held by this thread, or held by another
  // thread and `wait` is false. With `wait` it waits without a time limit, in idle slices
  // unless `in_idle_slices` is false.
  int Enter(bool wait, bool in_idle_slices = true);
  // As Enter, whether the unit was created or not.
  int Take(bool wait, bool in_idle_slices);
  // Gives the unit back: 0, or -1 when it was not held.
  int Leave();
  // The calling thread holds the unit.
  bool HeldHere() const;

  // Around fork: the inner lock is held across the fork, then given back in the parent; in the
  // child the unit is free (its holder, another thread, does not exist there) and created as it
  // was.
  void LockForFork();
  void UnlockAfterFork();
  void ResetInChild();

 private:
  int EnterLocked(std::unique_lock<std::mutex>& lock, bool wait, bool in_idle_slices);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool created_ = false;
  bool held_ = false;
  std::thread::id owner_;
};

}  // namespace fiscal
