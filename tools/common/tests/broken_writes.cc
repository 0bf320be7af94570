/*
 * Puts wrappers in place of the file layer's open, close and write when the environment names a
 * broken range. Open records the path each descriptor was opened by, and Close forgets it. Write
 * fails with EIO when that path is exactly the broken file and the descriptor's current offset
 * lies in the range. The installer runs during static initialization, before main.
 */
#include "tools/common/tests/broken_writes.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>

#include "base/myio.h"

namespace {

struct Broken {
  std::string file;
  off_t from = 0;
  off_t to = 0;
  std::map<int, std::string> names;  // of the open descriptors
};

// Never destroyed: files are still closed by the destructors that run at exit.
Broken* broken = nullptr;
FileSystemCalls calls{};

int Open(const char* path, int flags, mode_t permission) {
  const int fd = SystemFileCalls().open(path, flags, permission);
  // The key is the path as given to open, so the same file opened by another spelling of its path
  // is written normally.
  if (fd >= 0) broken->names[fd] = path;
  return fd;
}

int Close(int fd) {
  // Forgetting the name before closing keeps a descriptor number that a later open reuses from
  // inheriting this path.
  broken->names.erase(fd);
  return SystemFileCalls().close(fd);
}

ssize_t Write(int fd, const void* buffer, size_t count) {
  const auto name = broken->names.find(fd);
  if (name != broken->names.end() && name->second == broken->file) {
    // Only the offset where the write begins is checked: with 100:200, a 50-byte write at 90 goes
    // through whole.
    const off_t at = SystemFileCalls().lseek(fd, 0, SEEK_CUR);
    if (at >= broken->from && at < broken->to) {
      errno = EIO;
      return -1;
    }
  }
  return SystemFileCalls().write(fd, buffer, count);
}

// "FILE:FROM:TO"; the file's name is what lies before the last two colons.
bool Parse(const std::string& text, Broken& out) {
  // Searching from the right lets FILE hold colons: "a:b:10:20" gives file "a:b", from 10 and to
  // 20.
  const size_t second = text.rfind(':');
  // A colon at position 0 is refused here, so second - 1 below cannot wrap.
  if (second == std::string::npos || second == 0) return false;
  const size_t first = text.rfind(':', second - 1);
  if (first == std::string::npos) return false;
  char* end = nullptr;
  out.from = std::strtoll(text.c_str() + first + 1, &end, 10);
  if (*end != ':') return false;
  out.to = std::strtoll(text.c_str() + second + 1, &end, 10);
  if (*end != '\0') return false;
  out.file = text.substr(0, first);
  return true;
}

// Installed before main runs, from the environment.
struct Installer {
  Installer() {
    const char* text = std::getenv(testsupport::kBrokenWrites);
    if (text == nullptr) return;
    broken = new Broken;
    // On a bad value broken is allocated but no call is replaced, so every call stays the
    // system's.
    if (!Parse(text, *broken)) return;
    // Starting from the system's table keeps every call not replaced below as the system's.
    calls = SystemFileCalls();
    calls.open = Open;
    calls.close = Close;
    calls.write = Write;
    SetFileSystemCallsForTesting(&calls);
  }
} installer;

}  // namespace
