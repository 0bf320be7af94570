// Whole-buffer reads and writes on a file descriptor: an interrupted call is retried and a short
// count (a pipe, a terminal) is followed up, so a short result means the end of the input.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace decrypt {

// Reads until `size` bytes or the end of the input; the count, or -1 on an error.
ssize_t ReadFull(int fd, char* buf, std::size_t size);

// Writes all `size` bytes; false on an error (a full disk, a closed pipe).
bool WriteAll(int fd, const char* buf, std::size_t size);

}  // namespace decrypt
