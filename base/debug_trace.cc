#include "base/debug_trace.h"

#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "base/myio.h"
#include "platform/clock.h"
#include "platform/regular_file.h"

namespace {

std::string filelog;
constexpr const char* FileLogDefault = "debug.log";

constexpr off_t kMaxTraceSize = 5000000;
constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CREAT;
constexpr int kPermission = 0666;

char BufLog[512];

std::string BackupName(const std::string& name) {
  if (name.size() < 2) return name + '_';
  std::string backup = name;
  backup[backup.size() - 2] = '_';
  return backup;
}

// The trace drops a line it cannot write without a word, so it opens without myopen's perror
// line.
int OpenQuietly(const std::string& name, int flags) {
  return platform::OpenRegularFile(name.c_str(), flags, kPermission);
}

// Opens the trace for appending, moving a full file aside first; -1 when it cannot be opened.
int OpenTrace(const std::string& name) {
  int fd = OpenQuietly(name, kAppendFlags);
  if (fd < 0 || mylseek(fd, 0, SEEK_END) < kMaxTraceSize) return fd;
  myclose(fd);
  std::string backup = BackupName(name);
  std::remove(backup.c_str());
  std::rename(name.c_str(), backup.c_str());
  return OpenQuietly(name, kAppendFlags | O_TRUNC);
}

// The trace is a text file: line feeds are stored as CR LF.
std::string TextMode(const char* line) {
  std::string out;
  for (const char* p = line; *p != '\0'; ++p) {
    if (*p == '\n') out += '\r';
    out += *p;
  }
  return out;
}

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = mywrite(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void SetLogFile(const std::string& name) { filelog = name; }

void debug(const char* format, ...) {
  const std::string name = filelog.empty() ? FileLogDefault : filelog;
  int fd = OpenTrace(name);
  if (fd < 0) {
    platform::SayRefusedOnce(name.c_str());
    return;
  }
  std::tm now = platform::LocalNow();
  int prefix = std::snprintf(BufLog, sizeof BufLog, "%02d/%02d-%02d:%02d:%02d: ", now.tm_mday,
                             now.tm_mon + 1, now.tm_hour, now.tm_min, now.tm_sec);
  va_list args;
  va_start(args, format);
  std::vsnprintf(BufLog + prefix, sizeof BufLog - prefix, format, args);
  va_end(args);
  WriteAll(fd, TextMode(BufLog) + "\r\n");
  myclose(fd);
}
