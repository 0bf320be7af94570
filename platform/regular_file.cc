/*
 * Opens a name only when a regular file is there and no symbolic link ends the name, reads such a
 * file to its end, and reports once per name why a name was refused.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "platform/messages.h"

namespace platform {

int OpenRegularFile(const char* path, int flags, int permission) {
  // O_NOFOLLOW makes open fail on a final symbolic link, O_NONBLOCK keeps a pipe or device from
  // holding the open, and O_NOCTTY keeps a terminal from becoming the controlling one.
  const int safe = flags | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  int fd;
  do {
    fd = ::open(path, safe, static_cast<mode_t>(permission));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  // The type is checked on the opened descriptor, so it is the type of what was opened even if the
  // name changes meanwhile; EINVAL marks a refusal.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

int ReadRest(int fd, std::string* bytes) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes->append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

std::string RefusedName(const char* path) {
  struct stat st;
  // lstat looks at a link itself; nothing there, a failed lstat or a regular file all give "".
  if (::lstat(path, &st) != 0 || S_ISREG(st.st_mode)) return "";
  if (S_ISLNK(st.st_mode)) return std::string(path) + " es un enlace simb\xA2lico";
  return std::string(path) + " no es un archivo regular";
}

void SayRefusedOnce(const char* path) {
  static std::mutex lock;
  static std::set<std::string> said;
  const std::string refused = RefusedName(path);
  if (refused.empty()) return;
  {
    std::lock_guard<std::mutex> hold(lock);
    // A name already in the set is not said again; Say runs outside the lock.
    if (!said.insert(path).second) return;
  }
  Say("%s", refused.c_str());
}

}  // namespace platform
