#include "base/log.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/date_time.h"
#include "base/error_handling.h"
#include "base/myio.h"
#include "platform/clock.h"

namespace Log {

namespace {

// Writing state: the file of the pair being written (true: "log1.log") and its file object.
bool First = true;
cmyio log;
char Buffer[512];
char DateBuf[30];
char TimeBuf[30];
// The whole line: date, blank, time, ": ", text, CR LF.
char Line[sizeof DateBuf + sizeof TimeBuf + sizeof Buffer + 4];

// Reading state.
bool ReadFirstLog = true;
bool ReadLogChanged = false;
std::int32_t ReadLogOffset = 0;

const char* Filename(bool first) { return kFiles[first ? 0 : 1]; }

// Opens a file of the pair read and write, created when missing, as the working files are
// opened: never through a symbolic link, never anything but a regular file, never a file with
// another name (a hard link), which the lines would reach too.
bool OpenFile(cmyio& file, bool first) {
  if (!file.open(Filename(first), cmyio::ReadWrite, false, false, cmyio::Links::NoFollow)) {
    return false;
  }
  struct stat st;
  if (::fstat(file.descriptor(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) return true;
  file.close();
  return false;
}

// Opens `file` positioned at its end. A file whose end cannot be found is closed again rather
// than written over from its start.
bool OpenAtEnd(cmyio& file, bool first) {
  if (!OpenFile(file, first)) return false;
  if (file.lseek(std::int32_t{0}, cmyio::FromEnd)) return true;
  file.close();
  return false;
}

// A write that fails or falls short moves the log to the other file of the pair, where the
// line is written whole once more.
void WriteLine(const char* line, unsigned length) {
  if (!log.is_open() && !OpenAtEnd(log, First)) return;
  unsigned count = length;
  if (log.write(line, count) && count == length) return;
  log.close();
  First = !First;
  if (OpenAtEnd(log, First)) log.write(line, length);
}

// The size of one file of the pair, creating it when missing.
bool FileSize(bool first, std::int32_t& size) {
  cmyio file;
  if (!OpenFile(file, first)) return false;
  size = 0;
  bool ok = file.lseek(size, cmyio::FromEnd);
  file.close();
  return ok;
}

// The date (DD/MM/YY, empty outside the years that two digits name) and the time (HH:MM:SS) of
// one reading of the local clock, written by the date and time types themselves.
void Stamp() {
  std::tm now = platform::LocalNow();
  DateTime::Date(static_cast<unsigned>(now.tm_year + 1900), static_cast<unsigned>(now.tm_mon + 1),
                 static_cast<unsigned>(now.tm_mday))
      .ToASCII(DateBuf, sizeof DateBuf, DateTime::Date::DD_MM_YY);
  DateTime::Time(static_cast<unsigned>(now.tm_hour), static_cast<unsigned>(now.tm_min),
                 static_cast<unsigned>(now.tm_sec))
      .ToASCII(TimeBuf, sizeof TimeBuf, DateTime::Time::HH_MM_SS);
}

// Reads the next chunk of the current file; `size` becomes the bytes read, 0 on any failure.
void ReadChunk(unsigned char* buffer, unsigned& size) {
  cmyio file;
  bool ok = OpenFile(file, ReadFirstLog) &&
            file.lseek(ReadLogOffset, cmyio::FromStart) && file.read(buffer, size);
  if (!ok) size = 0;
}

}  // namespace

void vWrite(const char* format, va_list args) {
  // The log reports nothing: keep the caller's last error whatever happens here.
  ErrorHandling::ErrorRecord saved = *ErrorHandling::GetLastError();
  std::vsnprintf(Buffer, sizeof Buffer, format, args);
  Stamp();
  // One write for the line, not one for each of its pieces.
  int length = std::snprintf(Line, sizeof Line, "%s %s: %s\r\n", DateBuf, TimeBuf, Buffer);
  if (length > 0) WriteLine(Line, static_cast<unsigned>(length));
  *const_cast<ErrorHandling::ErrorRecord*>(ErrorHandling::GetLastError()) = saved;
}

void Write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vWrite(format, args);
  va_end(args);
}

bool ReadFirst(unsigned char* buffer, unsigned& size) {
  std::int32_t size1 = 0;
  std::int32_t size2 = 0;
  if (!FileSize(true, size1) || !FileSize(false, size2)) {
    size = 0;
    return false;
  }
  ReadLogOffset = 0;
  ReadLogChanged = false;
  ReadFirstLog = size1 > size2;
  return ReadNext(buffer, size);
}

bool ReadNext(unsigned char* buffer, unsigned& size) {
  unsigned wanted = size;
  ReadChunk(buffer, size);
  if (size == 0 && !ReadLogChanged) {
    ReadFirstLog = !ReadFirstLog;
    ReadLogOffset = 0;
    ReadLogChanged = true;
    size = wanted;
    ReadChunk(buffer, size);
  }
  ReadLogOffset += static_cast<std::int32_t>(size);
  return size > 0;
}

void ResetForTesting() {
  if (log.is_open()) log.close();
  First = true;
}

}  // namespace Log
