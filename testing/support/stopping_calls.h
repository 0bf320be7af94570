// A table of file calls (base/myio.h) that stops the process at one of them: the calls are
// counted from Arm on, and the one numbered `at` raises `signal` before it is made (SIGKILL: a
// kill at that very instant; SIGSTOP: a process caught in the middle). For a child process made
// to die at each step of what it does in turn. No hard links where the table is made so: every
// link fails with EPERM, as on a FAT memory stick.
#pragma once

#include <signal.h>

#include <cerrno>
#include <cstddef>

#include "base/myio.h"

namespace testsupport {

struct StoppingCalls {
  static inline int made = 0;
  static inline int at = 0;
  static inline int signal = SIGKILL;

  // Installs the table (set it back with SetFileSystemCallsForTesting(nullptr)).
  static void Arm(int stop_at, int stop_signal, bool no_links = false) {
    static FileSystemCalls calls;
    calls = SystemFileCalls();
    calls.open = Open;
    calls.write = Write;
    calls.close = Close;
    calls.fsync = Fsync;
    calls.rename = Rename;
    calls.unlink = Unlink;
    calls.link = no_links ? NoLink : Link;
    made = 0;
    at = stop_at;
    signal = stop_signal;
    SetFileSystemCallsForTesting(&calls);
  }

  static void Step() {
    if (++made == at) ::raise(signal);
  }
  static int Open(const char* path, int flags, mode_t mode) {
    Step();
    return SystemFileCalls().open(path, flags, mode);
  }
  static ssize_t Write(int fd, const void* buffer, std::size_t count) {
    Step();
    return SystemFileCalls().write(fd, buffer, count);
  }
  static int Close(int fd) {
    Step();
    return SystemFileCalls().close(fd);
  }
  static int Fsync(int fd) {
    Step();
    return SystemFileCalls().fsync(fd);
  }
  static int Rename(const char* from, const char* to) {
    Step();
    return SystemFileCalls().rename(from, to);
  }
  static int Unlink(const char* path) {
    Step();
    return SystemFileCalls().unlink(path);
  }
  static int Link(const char* existing, const char* name) {
    Step();
    return SystemFileCalls().link(existing, name);
  }
  static int NoLink(const char*, const char*) {
    Step();
    errno = EPERM;
    return -1;
  }
};

}  // namespace testsupport
