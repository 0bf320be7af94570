#include "tools/decrypt/decrypt_stream.h"

#include <string.h>

#include <cstddef>
#include <vector>

#include "tools/decrypt/fd_io.h"

namespace decrypt {

namespace {

constexpr std::size_t kBlock = 16;
// Many blocks a read: one system call per block would make large files slow.
constexpr std::size_t kChunk = 4096 * kBlock;
constexpr char kPad = ' ';

void DecryptTail(CRijndael& cipher, const char* in, std::size_t size, char* out) {
  char block[kBlock];
  char plain[kBlock];
  memset(block, kPad, sizeof block);
  memcpy(block, in, size);
  cipher.DecryptBlock(block, plain);
  memcpy(out, plain, size);
}

}  // namespace

StreamResult DecryptStream(CRijndael& cipher, int in_fd, int out_fd, std::size_t& short_tail) {
  std::vector<char> in(kChunk);
  std::vector<char> out(kChunk);
  short_tail = 0;
  for (;;) {
    const ssize_t got = ReadFull(in_fd, in.data(), in.size());
    if (got < 0) return StreamResult::kReadFailed;
    const std::size_t n = static_cast<std::size_t>(got);
    const std::size_t whole = n - n % kBlock;
    for (std::size_t i = 0; i < whole; i += kBlock) cipher.DecryptBlock(&in[i], &out[i]);
    // A full chunk may be followed by more; anything shorter was the end of the input. A
    // length that is a multiple of 16 deciphers one more block of spaces and writes none of it.
    const bool last = n < in.size();
    if (last) DecryptTail(cipher, &in[whole], n - whole, &out[whole]);
    if (!WriteAll(out_fd, out.data(), n)) return StreamResult::kWriteFailed;
    if (last) {
      short_tail = n - whole;
      return StreamResult::kDone;
    }
  }
}

}  // namespace decrypt
