/*
 * Makes sure descriptors 0, 1 and 2 are open at start, and later tells whether a path names one of
 * them. OpenStandardStreamsOn checks each descriptor in turn and opens the given file on any that
 * is closed, relying on open taking the lowest free number. It records which descriptors were
 * closed, for StandardStreamWasClosed. NamesStandardStream follows a path's links one at a time
 * until a name is the entry of that number in the process's or the thread's descriptor folder.
 */
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

namespace {

bool closed_at_start[3] = {false, false, false};

// As many links as the system follows in one name.
constexpr int kMaxLinks = 40;

// Only EBADF means closed; any other failure of F_GETFD counts the descriptor as open.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// "a" gives ".", "/a" gives "/", and "x/y/z" gives "x/y".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LastPartOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `folder` is this process's descriptor folder (or its thread's), once its links are
// followed.
bool IsDescriptorFolder(const std::string& folder) {
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr) return false;
  const std::string process = "/proc/" + std::to_string(::getpid());
  const std::string thread = process + "/task/" + std::to_string(::syscall(SYS_gettid));
  return resolved == process + "/fd" || resolved == thread + "/fd";
}

}  // namespace

void OpenStandardStreams() { OpenStandardStreamsOn("/dev/null"); }

void OpenStandardStreamsOn(const char* path) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (IsOpen(fd)) continue;
    closed_at_start[fd] = true;
    // The lowest free number, `fd` itself: those below it are open by now.
    int opened;
    do {
      opened = ::open(path, O_RDWR | O_NOCTTY);
    } while (opened < 0 && errno == EINTR);
    // Any other number, including -1 when the open failed, ends the process without writing
    // anything.
    if (opened != fd) ::_exit(kStreamsUnsafe);
  }
}

bool StandardStreamWasClosed(int fd) { return fd >= 0 && fd <= 2 && closed_at_start[fd]; }

bool NamesStandardStream(const char* path, int fd) {
  const std::string number = std::to_string(fd);
  std::string at = path;
  for (int link = 0; link <= kMaxLinks; ++link) {
    if (LastPartOf(at) == number && IsDescriptorFolder(FolderOf(at))) return true;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(at.c_str(), target, sizeof target);
    // A name that is not a link, or cannot be read, ends the search. So does a length that fills
    // the buffer, since the target may have been cut short.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return false;
    const std::string next(target, static_cast<size_t>(length));
    at = next[0] == '/' ? next : FolderOf(at) + "/" + next;
  }
  return false;
}

}  // namespace platform
