#include "tools/decrypt/decrypt_stream.h"

#include <cstddef>
#include <vector>

#include "tools/decrypt/fd_io.h"

namespace decrypt {
namespace {

constexpr std::size_t kBlock = 16;
// Many blocks a read: one system call per block would make large files slow.
constexpr std::size_t kChunk = 4096 * kBlock;

}  // namespace

StreamResult DecryptStream(CRijndael& cipher, int in_fd, int out_fd, std::size_t& left_out) {
  std::vector<char> in(kChunk);
  std::vector<char> out(kChunk);
  left_out = 0;
  for (;;) {
    const ssize_t got = ReadFull(in_fd, in.data(), in.size());
    if (got < 0) return StreamResult::kReadFailed;
    const std::size_t n = static_cast<std::size_t>(got);
    const std::size_t whole = n - n % kBlock;
    for (std::size_t i = 0; i < whole; i += kBlock) cipher.DecryptBlock(&in[i], &out[i]);
    if (!WriteAll(out_fd, out.data(), whole)) return StreamResult::kWriteFailed;
    // A full chunk may be followed by more; anything shorter was the end of the input, and only
    // its last piece can fall short of a block.
    if (n < in.size()) {
      left_out = n - whole;
      return StreamResult::kDone;
    }
  }
}

}  // namespace decrypt
