// A folder of the fuzz target's own under /tmp, made at the first call and removed with what it
// holds when the process ends, for the files a target writes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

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
