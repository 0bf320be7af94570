#include "host/tape/audit_coding.h"

#include <cmath>
#include <cstdint>

namespace Number {
namespace {

// Indexed by the code length k = 1..4; entry 0 stands for a length of 0 in the prefix test.
constexpr uint32_t first[5] = {0x00, 0x80, 0xC0, 0xE0, 0xE0};
constexpr uint32_t msb[5] = {0x00, 0x40, 0x20, 0x10, 0x10};
constexpr uint32_t u_mask[5] = {0xFFFFFFFF, 0xFFFFFF80, 0xFFFFC000, 0xFFE00000, 0xE0000000};
constexpr uint32_t mask[5] = {0xFFFFFFFF, 0xFFFFFFC0, 0xFFFFE000, 0xFFF00000, 0xF0000000};

constexpr double two_to_the_32 = 4294967296.0;
// A magnitude of this size or more needs 8 bytes, which the head byte cannot announce.
constexpr double two_to_the_56 = 72057594037927936.0;

// A 64-bit unsigned magnitude in two 32-bit words, low word first.
struct longlong {
  uint32_t low;
  uint32_t high;
};

void ll_zero(longlong& ll) { ll.low = ll.high = 0; }

double ll_to_double(const longlong& ll) { return ll.low + ll.high * two_to_the_32; }

// Only called with 0 <= value < 2^56, so both conversions are defined.
void ll_assign_double(longlong& ll, double value) {
  ll.high = static_cast<uint32_t>(value / two_to_the_32);
  ll.low = static_cast<uint32_t>(value - ll.high * two_to_the_32);
}

uint64_t ll_to_u64(const longlong& ll) { return (uint64_t{ll.high} << 32) | ll.low; }

double Pow10(unsigned p) {
  static constexpr double Pows[] = {1, 10, 100, 1000, 10000};
  return p < 5 ? Pows[p] : std::pow(10.0, p);
}

// The masks are 32-bit patterns; a `long` is wider here, so they are widened with their top
// bit, which makes any value outside the 32-bit range fail the test as it must.
int64_t Widen(uint32_t m) { return static_cast<int32_t>(m); }

bool check_mask(long value, int k, bool isSigned) {
  if (!isSigned) return (value & Widen(u_mask[k])) == 0;
  int64_t bits = value & Widen(mask[k]);
  return bits == 0 || bits == Widen(mask[k]);
}

unsigned CodeLength(unsigned char b) {
  for (unsigned k = 1; k < 4; ++k) {
    if ((b & first[k]) == first[k - 1]) return k;
  }
  return 4;
}

}  // namespace

unsigned IntegerToLong(const integer in, long& out, bool isSigned) {
  unsigned char b = in[0];
  unsigned k = CodeLength(b);
  uint64_t value;
  if (isSigned && (b & msb[k]) != 0) {
    b |= first[k];
    value = ~uint64_t{0};
  } else {
    b &= ~first[k];
    value = 0;
  }
  for (unsigned i = 0; i < k; ++i) {
    unsigned char byte = i == 0 ? b : in[i];
    value = (value << 8) | byte;
  }
  out = static_cast<long>(value);
  return k;
}

double PartsToDouble(const DecimalParts& parts) {
  longlong ll;
  ll.low = static_cast<uint32_t>(parts.magnitude);
  ll.high = static_cast<uint32_t>(parts.magnitude >> 32);
  double out = ll_to_double(ll) / Pow10(parts.decimals);
  return parts.negative ? -out : out;
}

unsigned DecToDouble(const decimal in, double& out, unsigned& decimals) {
  DecimalParts parts;
  unsigned length = DecimalToParts(in, parts);
  out = PartsToDouble(parts);
  decimals = parts.decimals;
  return length;
}

unsigned LongToInteger(long value, integer out, bool isSigned) {
  int k = 1;
  while (k <= 4 && !check_mask(value, k, isSigned)) ++k;
  if (k > 4) return 0;
  for (int i = 0; i < k; ++i) {
    out[i] = static_cast<unsigned char>(static_cast<uint64_t>(value) >> (8 * (k - 1 - i)));
  }
  out[0] = static_cast<unsigned char>((out[0] & ~first[k]) | first[k - 1]);
  return static_cast<unsigned>(k);
}

unsigned DoubleToDec(double value, decimal out, unsigned decimals) {
  out[0] = static_cast<unsigned char>(((decimals & 0x0F) << 4) | (value < 0 ? 1 : 0));
  double v = std::fabs(value) * Pow10(decimals & 0x0F);
  double integral = std::floor(v);
  if (v - integral >= 0.5) integral += 1;
  // Also refuses infinities and NaN: converting those, or anything of 2^64 and more, to an
  // integer would be undefined.
  if (!(integral < two_to_the_56)) return 0;
  longlong ll;
  ll_zero(ll);
  ll_assign_double(ll, integral);
  uint64_t magnitude = ll_to_u64(ll);
  unsigned n = 0;
  while (n < 8 && (magnitude >> (8 * n)) != 0) ++n;
  out[0] = static_cast<unsigned char>(out[0] | (n << 1));
  for (unsigned i = 0; i < n; ++i) {
    out[1 + i] = static_cast<unsigned char>(magnitude >> (8 * (n - 1 - i)));
  }
  return n + 1;
}

}  // namespace Number
