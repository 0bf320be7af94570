#include "base/ascii85.h"

#include <cstring>

namespace DEC85 {

const uint32_t pow85[5] = {52200625, 614125, 7225, 85, 1};
uint32_t tuple = 0;
unsigned count = 0;

namespace {

constexpr uint64_t kMaxTuple = 0xFFFFFFFFu;

bool IsSkipped(unsigned char c) {
  return c == 0x00 || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20 ||
         c == 0x7F;
}

// The top `n` bytes of the tuple, most significant first.
void PutBytes(uint32_t value, unsigned n, unsigned char* out) {
  for (unsigned i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// Adds one digit to the group; false when the group would exceed 32 bits.
bool AddDigit(unsigned digit) {
  uint64_t sum = uint64_t{tuple} + uint64_t{digit} * pow85[count];
  if (sum > kMaxTuple) return false;
  tuple = static_cast<uint32_t>(sum);
  ++count;
  return true;
}

// "~>" with k characters pending: one unit of the last digit's weight stands in for the
// missing characters, and k-1 bytes come out. -1 when they do not fit or the value overflows.
int Finish(unsigned char* out, unsigned written, unsigned capacity) {
  if (count == 0) return static_cast<int>(written);
  unsigned k = count--;
  uint64_t sum = uint64_t{tuple} + pow85[k - 1];
  if (sum > kMaxTuple || capacity - written < k - 1) return -1;
  tuple = static_cast<uint32_t>(sum);
  PutBytes(tuple, k - 1, out + written);
  return static_cast<int>(written + k - 1);
}

}  // namespace

void Init() {
  tuple = 0;
  count = 0;
}

int Decode(const unsigned char* text, unsigned length, unsigned char* out, unsigned capacity) {
  unsigned written = 0;
  for (unsigned i = 0; i < length; ++i) {
    unsigned char c = text[i];
    if (IsSkipped(c)) continue;
    if (c >= '!' && c <= 'u') {
      if (count == 4 && capacity - written < 4) return -1;
      if (!AddDigit(c - '!')) return -1;
      if (count == 5) {
        PutBytes(tuple, 4, out + written);
        written += 4;
        tuple = 0;
        count = 0;
      }
    } else if (c == 'z') {
      if (count != 0 || capacity - written < 4) return -1;
      PutBytes(0, 4, out + written);
      written += 4;
    } else if (c == '~') {
      if (i + 1 >= length || text[i + 1] != '>') return -1;
      return Finish(out, written, capacity);
    } else {
      return -1;
    }
  }
  return static_cast<int>(written);
}

}  // namespace DEC85

namespace COD85 {

uint32_t tuple = 0;
unsigned count = 0;

namespace {

// The first `n` of the five base-85 digits of the tuple, as characters.
unsigned PutDigits(uint32_t value, unsigned n, unsigned char* out) {
  unsigned char digits[5];
  for (int i = 4; i >= 0; --i) {
    digits[i] = static_cast<unsigned char>(value % 85 + '!');
    value /= 85;
  }
  std::memcpy(out, digits, n);
  return n;
}

}  // namespace

int Init(unsigned char* out) {
  tuple = 0;
  count = 0;
  std::memcpy(out, "<~", 3);
  return 2;
}

int Encode(const unsigned char* data, unsigned length, unsigned char* out) {
  unsigned written = 0;
  for (unsigned i = 0; i < length; ++i) {
    tuple |= uint32_t{data[i]} << (24 - 8 * count);
    if (++count < 4) continue;
    if (tuple == 0) {
      out[written++] = 'z';
    } else {
      written += PutDigits(tuple, 5, out + written);
    }
    tuple = 0;
    count = 0;
  }
  if (count > 0) written += PutDigits(tuple, count + 1, out + written);
  out[written] = '\0';
  return static_cast<int>(written);
}

int End(unsigned char* out) {
  std::memcpy(out, "~>", 3);
  return 2;
}

}  // namespace COD85
