/*
 * Loops read and write until the whole buffer is moved, retrying on EINTR. ReadFull stops early
 * only at the end of input.
 */
#include "tools/decrypt/fd_io.h"

#include <errno.h>
#include <unistd.h>

namespace decrypt {

ssize_t ReadFull(int fd, char* buf, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool WriteAll(int fd, const char* buf, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, buf, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of nothing for a nonzero size counts as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    buf += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace decrypt
