// The audit tape's compact number coding.
//
// Integers take 1 to 4 bytes; the prefix bits of the first byte give the length (0xxxxxxx,
// 10xxxxxx, 110xxxxx, 111xxxxx) and the remaining bits hold the value, most significant first.
// Signed codes hold two's complement over their value bits. Any first byte starts a code of
// exactly one length, and a value may be coded longer than needed.
//
// Decimals are a head byte (bits 7-4: number of decimals d, bits 3-1: number n of magnitude
// bytes, bit 0: negative) followed by n big-endian magnitude bytes M; the value is M / 10^d.
//
// Everything works on memory only. The decoders read exactly the bytes that the first byte
// announces, so a caller that hands in a full `integer` or `decimal` buffer never has them read
// outside it; the caller then checks that it really had that many bytes.
#pragma once

#include <cstdint>

namespace Number {

// Room for one coded integer; a code uses its first 1 to 4 bytes.
typedef unsigned char integer[4];
// Room for one coded decimal; a code uses its first 1 to 8 bytes.
typedef unsigned char decimal[8];

// The largest unsigned value that a coded integer holds.
constexpr unsigned long MAX_INTEGER = 0x1FFFFFFF;
// The largest number of decimals that a coded decimal carries.
constexpr unsigned MAX_DECIMALS = 15;

// Decodes one coded integer into `out` and returns its length, 1 to 4.
unsigned IntegerToLong(const integer in, long& out, bool isSigned);

// IntegerToLong(in, out, false) in line, for the tape reader's inner loop: the prefix bits
// of the first byte give the length, the rest of it and the bytes after it the value.
inline unsigned UnsignedToLong(const integer in, long& out) {
  const unsigned b = in[0];
  if (b < 0x80) {
    out = static_cast<long>(b);
    return 1;
  }
  if (b < 0xC0) {
    out = static_cast<long>((b & 0x3F) << 8 | in[1]);
    return 2;
  }
  if (b < 0xE0) {
    out = static_cast<long>((b & 0x1F) << 16 | unsigned{in[1]} << 8 | in[2]);
    return 3;
  }
  out = static_cast<long>((b & 0x1F) << 24 | unsigned{in[1]} << 16 | unsigned{in[2]} << 8 | in[3]);
  return 4;
}

// A coded decimal's parts: magnitude M, number of decimals d and sign, the value being M / 10^d.
struct DecimalParts {
  uint64_t magnitude = 0;
  unsigned decimals = 0;
  bool negative = false;
};

// Decodes one coded decimal into its parts and returns the code's length, 1 to 8.
inline unsigned DecimalToParts(const decimal in, DecimalParts& out) {
  const unsigned n = (in[0] >> 1) & 7;
  uint64_t magnitude = 0;
  for (unsigned i = 1; i <= n; ++i) magnitude = (magnitude << 8) | in[i];
  out.magnitude = magnitude;
  out.decimals = in[0] >> 4;
  out.negative = (in[0] & 1) != 0;
  return n + 1;
}

// The value of a decimal's parts, as DecToDouble gives it.
double PartsToDouble(const DecimalParts& parts);

// Decodes one coded decimal into `out`, stores its number of decimals in `decimals` and returns
// the code's length, 1 to 8.
unsigned DecToDouble(const decimal in, double& out, unsigned& decimals);

// Codes `value` in the shortest form that holds it and returns the length 1 to 4; returns 0
// and writes nothing when no 4-byte code holds it.
unsigned LongToInteger(long value, integer out, bool isSigned);

// Codes `value` with `decimals` decimals (0 to 15; halves round away from zero) and returns the
// code's length. Returns 0 when the scaled magnitude needs 8 bytes or more, or is no finite
// number; the head byte then carries the sign and the decimals and nothing else is written.
unsigned DoubleToDec(double value, decimal out, unsigned decimals);

}  // namespace Number
