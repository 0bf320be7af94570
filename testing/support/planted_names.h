// Names planted where a program writes a file of its own (a log, a trace, a working file): a
// symbolic link to a file, a link to nothing, a link to a folder, a named pipe (without a reader,
// where an open for writing fails at once, and with one, where it succeeds and only the look at
// what was opened refuses it) and a folder, each in the working folder; and, where the program
// writes over a file in place (its working files and its operation log), a second name of a file
// (a hard link). A planted name must be refused and nothing it leads to touched.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/pseudo_terminal.h"

namespace testsupport {

enum class Planted {
  kLinkToAFile,
  kDanglingLink,
  kLinkToAFolder,
  kFifo,
  kFifoWithAReader,
  kFolder,
  kHardLink,
};

struct PlantedCase {
  const char* name;
  Planted planted;
};

inline const PlantedCase kPlantedCases[] = {
    {"LinkToAFile", Planted::kLinkToAFile},     {"DanglingLink", Planted::kDanglingLink},
    {"LinkToAFolder", Planted::kLinkToAFolder}, {"Fifo", Planted::kFifo},
    {"FifoWithAReader", Planted::kFifoWithAReader}, {"Folder", Planted::kFolder},
};

// What may be planted where a program writes over a file in place: the above, and a hard link.
inline std::vector<PlantedCase> OverwrittenCases() {
  std::vector<PlantedCase> cases(std::begin(kPlantedCases), std::end(kPlantedCases));
  cases.push_back({"HardLink", Planted::kHardLink});
  return cases;
}

// The reading end that a kFifoWithAReader keeps open, the test's, until the next Plant.
inline int planted_reader = -1;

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
  if (planted_reader >= 0) close(planted_reader);
  planted_reader = -1;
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
    case Planted::kFifoWithAReader:
      ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
      planted_reader = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(planted_reader, 0);
      break;
    case Planted::kFolder:
      std::filesystem::create_directory(name);
      break;
    case Planted::kHardLink:
      std::filesystem::create_hard_link(kVictimFile, name);
      break;
  }
}

// The refusal of the name, as the programs say it (code page 850, with its line feed).
inline std::string Refusal(const std::string& name, Planted planted) {
  if (planted == Planted::kHardLink) return name + " tiene otro nombre (enlace duro)\n";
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
  bool same = std::filesystem::is_directory(status);
  if (IsLink(planted)) same = std::filesystem::is_symlink(status);
  if (planted == Planted::kFifo || planted == Planted::kFifoWithAReader) {
    same = std::filesystem::is_fifo(status);
  }
  if (planted == Planted::kHardLink) {
    std::error_code ec;
    same = std::filesystem::is_regular_file(status) &&
           std::filesystem::equivalent(name, kVictimFile, ec) &&
           std::filesystem::hard_link_count(name, ec) == 2;
  }
  if (!same) return ::testing::AssertionFailure() << name << " is no longer what was planted";
  if (planted == Planted::kFifoWithAReader) {
    char byte;
    if (read(planted_reader, &byte, 1) > 0) {
      return ::testing::AssertionFailure() << name << ": its reader got bytes";
    }
  }
  if (planted == Planted::kFolder && !std::filesystem::is_empty(name)) {
    return ::testing::AssertionFailure() << name << "/ written";
  }
  return ::testing::AssertionSuccess();
}

// A terminal given as a file's name (a trace, a log a setting names): a pseudo-terminal of the
// test's own, which must be refused like any name that is no regular file, and never written.
class PlantedTerminal {
 public:
  bool ok() const { return pty_.ok(); }
  const std::string& path() const { return pty_.path(); }
  // Nothing reached the terminal.
  ::testing::AssertionResult Untouched() const {
    const int flags = fcntl(pty_.master(), F_GETFL);
    fcntl(pty_.master(), F_SETFL, flags | O_NONBLOCK);
    char byte;
    const ssize_t n = read(pty_.master(), &byte, 1);
    fcntl(pty_.master(), F_SETFL, flags);
    if (n > 0) return ::testing::AssertionFailure() << path() << " was written";
    return ::testing::AssertionSuccess();
  }
  std::string Refusal() const { return path() + " no es un archivo regular"; }

 private:
  PseudoTerminal pty_;
};

inline std::string PlantedName(const ::testing::TestParamInfo<PlantedCase>& info) {
  return info.param.name;
}

// Every file that reading an audit writes in the working folder, planted in every way.
using PlantedFile = std::tuple<const char*, PlantedCase>;

inline auto PlantedFiles() {
  return ::testing::Combine(::testing::Values("copy.aud", "strings.aud", "log1.log", "log2.log"),
                            ::testing::ValuesIn(OverwrittenCases()));
}

inline std::string PlantedFileName(const ::testing::TestParamInfo<PlantedFile>& info) {
  const std::string file = std::get<0>(info.param);
  return file.substr(0, file.find('.')) + std::get<1>(info.param).name;
}

}  // namespace testsupport
