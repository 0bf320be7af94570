#include "fiscal/exclusion.h"

#include <chrono>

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
  if (held_ && owner_ == std::this_thread::get_id()) return -1;
  while (held_) {
    if (!wait) return -1;
    if (!in_idle_slices) {
      released_.wait(lock, [this] { return !held_; });
    } else if (!released_.wait_for(lock, std::chrono::milliseconds(platform::kIdleSliceMs),
                                   [this] { return !held_; })) {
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

}  // namespace fiscal
