// The record files (and their backups, defaults, kept damaged copies and temporaries) in a
// folder, for the tests that show a tool leaves none behind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> RecordFilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".f" || extension == ".bak" || extension == ".def" || extension == ".bad" ||
        extension == ".tmp") {
      found.push_back(entry.path().filename().string());
    }
  }
  return found;
}

}  // namespace testsupport
