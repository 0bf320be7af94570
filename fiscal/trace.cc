/*
 * Appends one timestamped line per message to the trace file named by FILELOG, keeping only
 * messages whose level is at most DEBUGLEVEL. FISdebug copies the path into FileLog and formats
 * the message into BufLog. COBLENIXdebug filters by level, and DoDebug opens the file through
 * debopen, builds the line in LineBuf and writes it in one call. All three buffers are file-scope
 * state shared by every call.
 */
#include "fiscal/trace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/regular_file.h"

namespace fiscal {

namespace {

constexpr int kDefaultLevel = 3;
constexpr char kFileLogVar[] = "FILELOG";
constexpr char kLevelVar[] = "DEBUGLEVEL";

char FileLog[PATH_MAX];
char BufLog[kTraceBufferSize];
char LineBuf[kTraceBufferSize];

// Reads FILELOG into FileLog; false when unset or too long to hold.
bool ReadFileLog() {
  const char* path = std::getenv(kFileLogVar);
  if (path == nullptr || std::strlen(path) >= sizeof FileLog) return false;
  std::strcpy(FileLog, path);
  return true;
}

int Threshold() {
  const char* level = std::getenv(kLevelVar);
  // atoi gives 0 for a DEBUGLEVEL it cannot read, so then only levels 0 and below are written.
  return level == nullptr ? kDefaultLevel : std::atoi(level);
}

int OpenForAppend(const char* path, int extra_flags) {
  return platform::OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT | extra_flags, 0666);
}

// Gives the trace file its backup name and begins it anew.
int Rotate(const char* path) {
  char backup[PATH_MAX];
  std::strcpy(backup, path);
  // debopen has already refused paths shorter than two characters; for example, trace.log becomes
  // trace.l_g.
  backup[std::strlen(backup) - 2] = '_';
  unlink(backup);
  rename(path, backup);
  return OpenForAppend(path, O_TRUNC);
}

// The line: time prefix, the text cut to fit, CR LF. Returns its length.
size_t BuildLine(const char* text) {
  std::tm now = platform::LocalNow();
  std::snprintf(LineBuf, sizeof LineBuf, "%02d/%02d-%02d:%02d:%02d: ", now.tm_mday, now.tm_mon + 1,
                now.tm_hour, now.tm_min, now.tm_sec);
  size_t used = std::strlen(LineBuf);
  // With the 16-byte prefix, this leaves 1024 - 16 - 3 = 1005 bytes for the text.
  size_t room = sizeof LineBuf - used - 3;  // CR, LF, NUL
  size_t length = strnlen(text, room);
  std::memcpy(LineBuf + used, text, length);
  used += length;
  LineBuf[used++] = '\r';
  LineBuf[used++] = '\n';
  LineBuf[used] = '\0';
  return used;
}

}  // namespace

void FISdebug(int level, const char* format, ...) {
  if (!ReadFileLog()) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(BufLog, sizeof BufLog, format, args);
  va_end(args);
  COBLENIXdebug(level, BufLog);
}

void COBLENIXdebug(int level, const char* text) {
  if (level > Threshold()) return;
  DoDebug(text);
}

void DoDebug(const char* text) {
  // FileLog stays empty until FISdebug fills it, and debopen refuses an empty path.
  int fd = debopen(FileLog);
  if (fd < 0) {
    platform::SayRefusedOnce(FileLog);
    return;
  }
  size_t length = BuildLine(text);
  ssize_t written = write(fd, LineBuf, length);
  (void)written;  // a lost trace line changes nothing
  close(fd);
}

int debopen(const char* path) {
  if (path == nullptr || std::strlen(path) < 2) return -1;
  int fd = OpenForAppend(path, 0);
  if (fd < 0) return -1;
  struct stat st{};
  if (fstat(fd, &st) == 0 && st.st_size >= kTraceRotateSize) {
    close(fd);
    fd = Rotate(path);
  }
  return fd;
}

}  // namespace fiscal
