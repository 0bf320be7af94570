// What the record file tests share: a scratch folder with a fresh registry and log, the operation
// log's lines, the file calls counted or stopped through the myio seam, and a forked child.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/error_handling.h"
#include "base/log.h"
#include "base/myio.h"
#include "records/datafile.h"
#include "records/db_util.h"
#include "records/record_types.h"
#include "testing/recordbuilder/record_builder.h"
#include "testing/support/scratch_dir.h"

namespace recordstest {

using recordbuilder::Bytes;
using recordbuilder::ReadFile;
using recordbuilder::WriteFile;

// Every test works in a folder of its own, with nothing open in the registry or the log.
class RecordsTest : public ::testing::Test {
 protected:
  RecordsTest() {
    dbUtil::ResetForTesting();
    Log::ResetForTesting();
  }
  ~RecordsTest() override {
    SetFileSystemCallsForTesting(nullptr);
    dbUtil::ResetForTesting();
    Log::ResetForTesting();
  }

  testsupport::ScratchDir dir_;
};

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline unsigned PermissionOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

// The texts of the operation log's lines, without their date and time.
inline std::vector<std::string> LogLines() {
  std::vector<std::string> lines;
  const std::string log = ReadFile("log1.log");
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    const std::size_t text = line.find(": ");
    lines.push_back(text == std::string::npos ? line : line.substr(text + 2));
    at = end + 2;
  }
  return lines;
}

inline std::string LastContext() { return ErrorHandling::GetLastError()->context; }
inline int LastCode() { return ErrorHandling::GetLastError()->code; }

// The file calls, counted; with a limit the process ends (_exit) at the call that would pass it,
// before the call is made.
struct CountedCalls {
  static inline int reads = 0;
  static inline int changes = 0;  // writes, truncations, renames and removals
  static inline int stop_at = 0;  // 0: never
  static constexpr int kStopped = 77;

  static void Change() {
    if (++changes == stop_at) _exit(kStopped);
  }
  static ssize_t Read(int fd, void* buffer, std::size_t count) {
    ++reads;
    return SystemFileCalls().read(fd, buffer, count);
  }
  static ssize_t Write(int fd, const void* buffer, std::size_t count) {
    Change();
    return SystemFileCalls().write(fd, buffer, count);
  }
  static int Ftruncate(int fd, off_t length) {
    Change();
    return SystemFileCalls().ftruncate(fd, length);
  }
  static int Rename(const char* from, const char* to) {
    Change();
    return SystemFileCalls().rename(from, to);
  }
  static int Unlink(const char* path) {
    Change();
    return SystemFileCalls().unlink(path);
  }

  // Installs the counting calls; the fixture puts the system's back.
  static void Install(int stop = 0) {
    reads = changes = 0;
    stop_at = stop;
    static FileSystemCalls calls;
    calls = SystemFileCalls();
    calls.read = Read;
    calls.write = Write;
    calls.ftruncate = Ftruncate;
    calls.rename = Rename;
    calls.unlink = Unlink;
    SetFileSystemCallsForTesting(&calls);
  }
};

// What a forked child did: its exit status (-1 when it did not exit) and everything it wrote on
// its standard output and error.
struct Child {
  int status = -1;
  std::string output;
};

inline Child RunInChild(const std::function<void()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[1]);
    body();
    std::fflush(nullptr);
    _exit(0);
  }
  close(pipe_fds[1]);
  Child child;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) child.output.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) child.status = WEXITSTATUS(status);
  return child;
}

// A Preference record with the value text.
inline Preference Pref(unsigned section, unsigned number, const std::string& value = "") {
  Preference p;
  p.Seccion = Preference::Sections(section);
  p.Variable = static_cast<std::uint8_t>(number);
  std::snprintf(p.Valor, sizeof p.Valor, "%s", value.c_str());
  return p;
}

inline Bytes PrefImage(unsigned section, unsigned number, const std::string& value) {
  return recordbuilder::Preference(static_cast<std::uint8_t>(section),
                                   static_cast<std::uint8_t>(number), value);
}

// A preference file of these records in this physical order.
struct Setting {
  unsigned section;
  unsigned number;
  std::string value;
};
inline Bytes PrefFile(const std::vector<Setting>& settings) {
  recordbuilder::RecordFile file(recordbuilder::PreferenceLayout());
  for (const Setting& s : settings) file.Add(PrefImage(s.section, s.number, s.value));
  return file.Build();
}

// Every record of an open file in row order, as "section.number=value".
template <typename Db>
std::vector<std::string> Rows(Db& db) {
  std::vector<std::string> rows;
  Preference p;
  for (unsigned r = 0; r < db.Rows(); ++r) {
    if (!db.Goto(r) || !db.ReadRecord(p)) {
      rows.push_back("<unreadable>");
      continue;
    }
    rows.push_back(std::to_string(p.Seccion) + "." + std::to_string(p.Variable) + "=" + p.Valor);
  }
  return rows;
}

}  // namespace recordstest
