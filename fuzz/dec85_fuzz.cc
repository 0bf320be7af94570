// Feeds the ASCII85 decoder one text cut into chunks at points taken from the input, as the
// printer's audit blocks arrive. Checks that no call writes past the capacity it is given, and
// that a text decoded without error in chunks gives the same bytes as in one piece.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/ascii85.h"

namespace {

// The input: one control byte, then the text. The control byte seeds the chunk lengths.
struct Splitter {
  uint32_t state;
  unsigned Next(unsigned left) {
    state = state * 1103515245u + 12345u;
    return left == 0 ? 0 : (state >> 16) % (left + 1);
  }
};

// Decodes `text` in chunks, each into a buffer of exactly `capacity_of(chunk)` bytes so that
// the sanitizer sees any write past it. Stops at the first error or at the end mark, as the
// audit download does. Returns false on an error.
template <typename Capacity>
bool DecodeInChunks(const uint8_t* text, size_t size, uint32_t seed, Capacity capacity_of,
                    std::vector<uint8_t>* bytes) {
  Splitter splitter{seed};
  DEC85::Init();
  size_t at = 0;
  while (at < size) {
    auto length = static_cast<unsigned>(
        1 + splitter.Next(static_cast<unsigned>(std::min<size_t>(size - at, 64) - 1)));
    unsigned capacity = capacity_of(length, splitter);
    std::vector<uint8_t> out(capacity);
    int n = DEC85::Decode(text + at, length, out.data(), capacity);
    if (n < 0) return false;
    if (static_cast<unsigned>(n) > capacity) std::abort();
    bytes->insert(bytes->end(), out.begin(), out.begin() + n);
    if (std::memchr(text + at, '~', length) != nullptr) return true;  // the end mark
    at += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t seed = data[0];
  const uint8_t* text = data + 1;
  size -= 1;

  auto roomy = [](unsigned length, Splitter&) { return 4 * length; };
  std::vector<uint8_t> chunked;
  bool ok = DecodeInChunks(text, size, seed, roomy, &chunked);

  std::vector<uint8_t> whole(4 * size);
  DEC85::Init();
  int n = DEC85::Decode(text, static_cast<unsigned>(size), whole.data(),
                        static_cast<unsigned>(whole.size()));
  if (ok && (n < 0 || static_cast<size_t>(n) != chunked.size())) std::abort();
  if (ok && !chunked.empty() && std::memcmp(whole.data(), chunked.data(), chunked.size()) != 0) {
    std::abort();
  }

  auto tight = [](unsigned length, Splitter& splitter) { return splitter.Next(4 * length); };
  std::vector<uint8_t> ignored;
  DecodeInChunks(text, size, seed, tight, &ignored);
  return 0;
}
