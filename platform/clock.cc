#include "platform/clock.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<LocalTimeSource> test_source{nullptr};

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

}  // namespace platform
