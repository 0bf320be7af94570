// A folder of the fuzz target's own under /tmp, made at the first call and removed with what it
// holds when the process ends, for the files a target writes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzing {

inline const std::string& RunFolder() {
  static const std::string path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-run-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  static const bool cleanup = [] {
    return std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }) == 0;
  }();
  (void)cleanup;
  return path;
}

// Sends the standard output, which the code under test fills with progress the fuzzer has no
// use for, into a file of the run folder, and empties that file: call it for every input, so
// that the file holds one input's lines at most. False when the file cannot be had.
inline bool QuietStandardOutput() {
  static const bool redirected =
      std::freopen((RunFolder() + "/stdout.txt").c_str(), "a", stdout) != nullptr;
  if (!redirected || std::fflush(stdout) != 0) return false;
  return ftruncate(fileno(stdout), 0) == 0;
}

// Works in the run folder while it lives, for code that writes files in the working directory.
// The fuzzer reads its inputs by paths that may be relative: the destructor goes back.
class InRunFolder {
 public:
  InRunFolder() : home_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (home_ < 0 || chdir(RunFolder().c_str()) != 0) std::abort();
  }
  ~InRunFolder() {
    if (fchdir(home_) != 0) std::abort();
    close(home_);
  }
  InRunFolder(const InRunFolder&) = delete;
  InRunFolder& operator=(const InRunFolder&) = delete;

 private:
  int home_;
};

}  // namespace fuzzing
