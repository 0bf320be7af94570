// An environment variable set (or removed) for as long as the object lives: the destructor puts
// back what the environment held before, so that no test hands its setting on to the tests that
// run after it in the same program.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>

namespace testsupport {

class ScopedEnv {
 public:
  // Remembers the variable's value and leaves it as it is until Set.
  explicit ScopedEnv(std::string name) : name_(std::move(name)) {
    const char* old = std::getenv(name_.c_str());
    had_ = old != nullptr;
    if (had_) old_ = old;
  }
  // Remembers the value, then sets `value` (null: removes the variable).
  ScopedEnv(std::string name, const char* value) : ScopedEnv(std::move(name)) { Set(value); }
  ~ScopedEnv() { Set(had_ ? old_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const char* value) {
    if (value != nullptr) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace testsupport
