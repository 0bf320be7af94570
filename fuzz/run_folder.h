// A folder of the fuzz target's own under /tmp, made at the first call and removed with what it
// holds when the process ends, for the files a target writes.
#pragma once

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

}  // namespace fuzzing
