// Names planted where a program writes a file of its own (a log, a trace, a working file): a
// symbolic link to a file, a link to nothing, a link to a folder, a named pipe and a folder, each
// in the working folder. A planted name must be refused and nothing it leads to touched.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

namespace testsupport {

enum class Planted { kLinkToAFile, kDanglingLink, kLinkToAFolder, kFifo, kFolder };

struct PlantedCase {
  const char* name;
  Planted planted;
};

inline const PlantedCase kPlantedCases[] = {
    {"LinkToAFile", Planted::kLinkToAFile},     {"DanglingLink", Planted::kDanglingLink},
    {"LinkToAFolder", Planted::kLinkToAFolder}, {"Fifo", Planted::kFifo},
    {"Folder", Planted::kFolder},
};

// What the links point to, beside them.
inline constexpr char kVictimFile[] = "victim.txt";
inline constexpr char kVictimText[] = "the victim's own text\n";
inline constexpr char kMissingFile[] = "missing.txt";
inline constexpr char kVictimFolder[] = "victim";

inline bool IsLink(Planted planted) {
  return planted == Planted::kLinkToAFile || planted == Planted::kDanglingLink ||
         planted == Planted::kLinkToAFolder;
}

// Puts `planted` under `name` in the working folder, with what it leads to.
inline void Plant(const std::string& name, Planted planted) {
  std::ofstream(kVictimFile, std::ios::binary) << kVictimText;
  std::filesystem::create_directory(kVictimFolder);
  switch (planted) {
    case Planted::kLinkToAFile:
      std::filesystem::create_symlink(kVictimFile, name);
      break;
    case Planted::kDanglingLink:
      std::filesystem::create_symlink(kMissingFile, name);
      break;
    case Planted::kLinkToAFolder:
      std::filesystem::create_directory_symlink(kVictimFolder, name);
      break;
    case Planted::kFifo:
      ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
      break;
    case Planted::kFolder:
      std::filesystem::create_directory(name);
      break;
  }
}

// The refusal of the name, as the programs say it (code page 850, with its line feed).
inline std::string Refusal(const std::string& name, Planted planted) {
  return name + (IsLink(planted) ? " es un enlace simb\xA2lico\n" : " no es un archivo regular\n");
}

// The name is still what was planted, and nothing it leads to was touched.
inline ::testing::AssertionResult Untouched(const std::string& name, Planted planted) {
  std::ifstream in(kVictimFile, std::ios::binary);
  const std::string victim{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (victim != kVictimText) return ::testing::AssertionFailure() << "victim.txt holds " << victim;
  if (std::filesystem::exists(kMissingFile)) return ::testing::AssertionFailure() << "missing.txt made";
  if (!std::filesystem::is_empty(kVictimFolder)) return ::testing::AssertionFailure() << "victim/ written";
  const std::filesystem::file_status status = std::filesystem::symlink_status(name);
  const bool same = IsLink(planted)             ? std::filesystem::is_symlink(status)
                    : planted == Planted::kFifo ? std::filesystem::is_fifo(status)
                                                : std::filesystem::is_directory(status);
  if (!same) return ::testing::AssertionFailure() << name << " is no longer what was planted";
  if (planted == Planted::kFolder && !std::filesystem::is_empty(name)) {
    return ::testing::AssertionFailure() << name << "/ written";
  }
  return ::testing::AssertionSuccess();
}

inline std::string PlantedName(const ::testing::TestParamInfo<PlantedCase>& info) {
  return info.param.name;
}

// Every file that reading an audit writes in the working folder, planted in every way.
using PlantedFile = std::tuple<const char*, PlantedCase>;

inline auto PlantedFiles() {
  return ::testing::Combine(::testing::Values("copy.aud", "strings.aud", "log1.log", "log2.log"),
                            ::testing::ValuesIn(kPlantedCases));
}

inline std::string PlantedFileName(const ::testing::TestParamInfo<PlantedFile>& info) {
  const std::string file = std::get<0>(info.param);
  return file.substr(0, file.find('.')) + std::get<1>(info.param).name;
}

}  // namespace testsupport
