/*
 * Checks the number codings of the audit tape in both directions: variable-length integers of one
 * to four bytes, signed or unsigned, and decimals whose first byte carries the count of decimals
 * and the length. The parameterised suites pair hand-written codes with the values they stand for,
 * and Hex gives each case a stable name. The plain tests check several things: the shortest form,
 * refusals that leave the integer buffer as it was, round trips across each change of length, and
 * agreement between the inline unsigned decoder and the general one for every first byte.
 */
#include "host/tape/audit_coding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The code's bytes in hexadecimal: the cases' names then stay the same from one build to the
// next (by default a case prints as its raw bytes, heap addresses included).
std::string Hex(const Bytes& code) {
  std::string out;
  // Room for a separating space, two hex digits and the terminating NUL. The first byte gets no
  // space, so {0x80, 0x80} prints as "80 80".
  char digits[4];
  for (unsigned char b : code) {
    std::snprintf(digits, sizeof digits, "%s%02X", out.empty() ? "" : " ", b);
    out += digits;
  }
  return out;
}

struct IntegerCase {
  Bytes code;
  bool isSigned;
  long value;
};

// gtest finds this overload by argument-dependent lookup, since it shares the anonymous namespace
// with IntegerCase, and uses it to name and print each case.
void PrintTo(const IntegerCase& c, std::ostream* os) {
  *os << (c.isSigned ? "signed " : "unsigned ") << Hex(c.code);
}

class IntegerDecode : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerDecode, GivesValueAndLength) {
  const IntegerCase& c = GetParam();
  // The code is left zero beyond the case's bytes, and the expected length is the case's byte
  // count, so a decoder that takes in a trailing zero byte fails the first check.
  Number::integer in = {0, 0, 0, 0};
  for (size_t i = 0; i < c.code.size(); ++i) in[i] = c.code[i];
  // No case expects this value, so a decoder that returns a length without writing out fails the
  // second check.
  long out = 12345;
  EXPECT_EQ(Number::IntegerToLong(in, out, c.isSigned), c.code.size());
  EXPECT_EQ(out, c.value);
}

// The first byte's top bits give the length: below 0x80, one byte of seven bits; 0x80-0xBF, two
// bytes of fourteen; 0xC0-0xDF, three of twenty-one; from 0xE0, four of twenty-nine. So C1 00 00
// keeps 0x01 under its prefix and reads 0x010000 = 65536. Signed codes read the same bits as two's
// complement, so 7F is -1, A0 00 is -8192 and F0 00 00 00 is -268435456.
INSTANTIATE_TEST_SUITE_P(
    Codes, IntegerDecode,
    ::testing::Values(IntegerCase{{0x7F}, false, 127}, IntegerCase{{0x80, 0x80}, false, 128},
                      IntegerCase{{0xBF, 0xFF}, false, 16383},
                      IntegerCase{{0xC1, 0x00, 0x00}, false, 65536},
                      IntegerCase{{0xFF, 0xFF, 0xFF, 0xFF}, false, 536870911},
                      IntegerCase{{0xE0, 0x00, 0x00, 0x00}, false, 0},
                      IntegerCase{{0x7F}, true, -1}, IntegerCase{{0x40}, true, -64},
                      IntegerCase{{0x3F}, true, 63}, IntegerCase{{0xA0, 0x00}, true, -8192},
                      IntegerCase{{0x9F, 0xFF}, true, 8191},
                      IntegerCase{{0xF0, 0x00, 0x00, 0x00}, true, -268435456},
                      IntegerCase{{0xEF, 0xFF, 0xFF, 0xFF}, true, 268435455}));

TEST(IntegerCode, ShortestFormAndRefusals) {
  Number::integer out = {0, 0, 0, 0};
  // 127 is the largest one-byte unsigned value, and 128 is the smallest two-byte one, written as
  // 80 80.
  ASSERT_EQ(Number::LongToInteger(127, out, false), 1u);
  EXPECT_EQ(out[0], 0x7F);
  ASSERT_EQ(Number::LongToInteger(128, out, false), 2u);
  EXPECT_EQ(out[0], 0x80);
  EXPECT_EQ(out[1], 0x80);
  // Signed one-byte codes span -64 to 63, so -64 still fits in one byte as 40 and -65 needs two.
  ASSERT_EQ(Number::LongToInteger(-64, out, true), 1u);
  EXPECT_EQ(out[0], 0x40);
  EXPECT_EQ(Number::LongToInteger(-65, out, true), 2u);

  // A refused value must leave the code as it was; the last two checks look at its first and last
  // bytes.
  Number::integer untouched = {1, 2, 3, 4};
  // 536870912 is one past the twenty-nine-bit unsigned maximum, -1 has no unsigned code, and
  // 268435456 is one past the signed maximum.
  EXPECT_EQ(Number::LongToInteger(536870912, untouched, false), 0u);
  EXPECT_EQ(Number::LongToInteger(-1, untouched, false), 0u);
  EXPECT_EQ(Number::LongToInteger(268435456, untouched, true), 0u);
  // Wider than 32 bits: the low word alone would fit, the value does not.
  EXPECT_EQ(Number::LongToInteger(0x100000001L, untouched, false), 0u);
  EXPECT_EQ(Number::LongToInteger(-0x100000000L, untouched, true), 0u);
  EXPECT_EQ(untouched[0], 1);
  EXPECT_EQ(untouched[3], 4);
}

TEST(IntegerCode, RoundTripsAtEveryLengthBoundary) {
  // Each pair straddles a change of length (127/128, 16383/16384, 2097151/2097152), then comes the
  // four-byte maximum.
  const long unsignedValues[] = {0, 127, 128, 16383, 16384, 2097151, 2097152, 536870911};
  for (long v : unsignedValues) {
    Number::integer code;
    unsigned k = Number::LongToInteger(v, code, false);
    ASSERT_NE(k, 0u) << v;
    // Neither -7 here nor 7 below is among the values, so a decoder that leaves back untouched
    // fails.
    long back = -7;
    EXPECT_EQ(Number::IntegerToLong(code, back, false), k);
    EXPECT_EQ(back, v);
  }
  // The negative side pairs the first value of each length with the one just below it (-64/-65,
  // -8192/-8193, -1048576/-1048577), and both four-byte limits close the list.
  const long signedValues[] = {-268435456, -1048577, -1048576, -8193, -8192, -65,
                               -64,        -1,       0,        63,    64,    268435455};
  for (long v : signedValues) {
    Number::integer code;
    unsigned k = Number::LongToInteger(v, code, true);
    ASSERT_NE(k, 0u) << v;
    long back = 7;
    EXPECT_EQ(Number::IntegerToLong(code, back, true), k);
    EXPECT_EQ(back, v);
  }
}

TEST(IntegerCode, TheInlineUnsignedDecoderReadsAsTheGeneralOne) {
  // Every first byte, with tails that set each bit and none of the bytes after it.
  const unsigned char tails[][3] = {{0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, {0xA5, 0x5A, 0x01},
                                    {0x80, 0x01, 0x7E}};
  // 256 first bytes by four tails make 1024 codes. On each one the inline decoder must give the
  // same length and value as IntegerToLong, including codes whose length reaches into the tail.
  for (unsigned first = 0; first < 256; ++first) {
    for (const auto& tail : tails) {
      const Number::integer code = {static_cast<unsigned char>(first), tail[0], tail[1], tail[2]};
      // The two outputs start different, so the decoders cannot agree merely by both leaving them
      // alone.
      long general = -1, inline_read = -2;
      const unsigned k = Number::IntegerToLong(code, general, false);
      EXPECT_EQ(Number::UnsignedToLong(code, inline_read), k) << first;
      EXPECT_EQ(inline_read, general) << first;
    }
  }
}

struct DecimalCase {
  Bytes code;
  double value;
  unsigned decimals;
};

void PrintTo(const DecimalCase& c, std::ostream* os) { *os << Hex(c.code); }

class DecimalDecode : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalDecode, GivesValueDecimalsAndLength) {
  const DecimalCase& c = GetParam();
  // Zero-filled, so bytes past the case's length read as zero.
  Number::decimal in = {};
  for (size_t i = 0; i < c.code.size(); ++i) in[i] = c.code[i];
  // Values no case expects, so a decoder that skips either output fails.
  double out = -99;
  unsigned decimals = 99;
  EXPECT_EQ(Number::DecToDouble(in, out, decimals), c.code.size());
  EXPECT_DOUBLE_EQ(out, c.value);
  EXPECT_EQ(decimals, c.decimals);
}

// The first byte's high nibble is the count of decimals. Its low nibble is twice the number of
// magnitude bytes that follow, plus one when the value is negative. So 24 04 E2 is two decimals
// and two bytes holding 0x04E2 = 1250, giving 12.50; 23 4B is one byte of 75, negative, giving
// -0.75.
INSTANTIATE_TEST_SUITE_P(Codes, DecimalDecode,
                         ::testing::Values(DecimalCase{{0x00}, 0.0, 0}, DecimalCase{{0x20}, 0.0, 2},
                                           DecimalCase{{0x24, 0x04, 0xE2}, 12.50, 2},
                                           DecimalCase{{0x23, 0x4B}, -0.75, 2},
                                           DecimalCase{{0x26, 0x01, 0xE2, 0x40}, 1234.56, 2},
                                           DecimalCase{{0x44, 0x27, 0x10}, 1.0, 4},
                                           DecimalCase{
                                               {0x0E, 1, 0, 0, 0, 0, 0, 0}, 281474976710656.0, 0}));

struct EncodeCase {
  double value;
  unsigned decimals;
  Bytes code;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.value << " with " << c.decimals; }

class DecimalEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(DecimalEncode, GivesCode) {
  const EncodeCase& c = GetParam();
  Number::decimal out = {};
  // ASSERT, so a wrong length stops the test before the byte comparison takes a range that does
  // not match.
  ASSERT_EQ(Number::DoubleToDec(c.value, out, c.decimals), c.code.size());
  EXPECT_EQ(Bytes(out, out + c.code.size()), c.code);
}

// 2.5 at no decimals becomes 3 and -2.5 becomes -3, so halves round away from zero. -0.001 at two
// decimals rounds to zero yet keeps the negative bit, giving 21 with no magnitude bytes.
INSTANTIATE_TEST_SUITE_P(Codes, DecimalEncode,
                         ::testing::Values(EncodeCase{2.5, 0, {0x02, 0x03}},
                                           EncodeCase{-2.5, 0, {0x03, 0x03}},
                                           EncodeCase{0.0, 2, {0x20}},
                                           EncodeCase{-0.001, 2, {0x21}},
                                           EncodeCase{12.5, 2, {0x24, 0x04, 0xE2}},
                                           EncodeCase{1234.56, 2, {0x26, 0x01, 0xE2, 0x40}}));

TEST(DecimalCode, RefusesWhatSevenBytesCannotHold) {
  // Seven magnitude bytes hold only values below 2^56, so 2^56 is the smallest refusal; infinities
  // and NaN are refused as well.
  const double tooBig[] = {72057594037927936.0,  // 2^56
                           1e30,
                           -1e300,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (double v : tooBig) {
    Number::decimal out = {};
    EXPECT_EQ(Number::DoubleToDec(v, out, 0), 0u) << v;
    // A refusal writes no magnitude byte; the first byte may still be written, as the next case
    // shows.
    EXPECT_EQ(out[1], 0);
  }
  Number::decimal out = {};
  // Fits before scaling, not after.
  EXPECT_EQ(Number::DoubleToDec(1e10, out, 15), 0u);
  // The first byte is left holding the fifteen decimals in its high nibble, with no length.
  EXPECT_EQ(out[0], 0xF0);
  // The largest magnitude that fits.
  EXPECT_EQ(Number::DoubleToDec(72057594037927928.0, out, 0), 8u);
}

TEST(DecimalCode, RoundTripsWithItsDecimals) {
  Number::decimal code;
  // Four decimals scale the value to 987654321 in magnitude, which takes four bytes, so the code
  // is five bytes with the first.
  ASSERT_EQ(Number::DoubleToDec(-98765.4321, code, 4), 5u);
  double back = 0;
  unsigned decimals = 0;
  EXPECT_EQ(Number::DecToDouble(code, back, decimals), 5u);
  EXPECT_DOUBLE_EQ(back, -98765.4321);
  EXPECT_EQ(decimals, 4u);
}

}  // namespace
