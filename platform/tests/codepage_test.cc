/*
 * Checks the byte conversions between code page 850 and Windows-1252 against glibc's iconv, taking
 * every byte iconv converts as the exact answer. A byte iconv cannot convert must be reported as
 * having no counterpart and gets a fixed best-fit choice instead. Exact bytes must round-trip. The
 * text forms must agree with the byte forms, keep NUL bytes and report whether the conversion was
 * exact.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/support/iconv.h"

namespace platform {
namespace {

// One byte through glibc's iconv; nothing when iconv has no counterpart.
std::optional<unsigned char> IconvByte(const char* from, const char* to, unsigned char byte) {
  const std::optional<std::string> out =
      testsupport::Iconv(from, to, std::string(1, static_cast<char>(byte)));
  // An empty or multi-byte result also counts as no counterpart.
  if (!out || out->size() != 1) return std::nullopt;
  return static_cast<unsigned char>((*out)[0]);
}

TEST(CodePageTest, IconvIsAvailable) {
  // Checked first, so that a machine whose iconv lacks these code pages fails here rather than on
  // every byte of the tests below.
  ASSERT_EQ(IconvByte("CP850", "CP1252", 0xA4), 0xF1);  // n tilde
}

TEST(CodePageTest, OemToAnsiMatchesIconvWhereIconvMapsTheByte) {
  int exact = 0;
  for (int b = 0; b < 256; ++b) {
    auto byte = static_cast<unsigned char>(b);
    std::optional<unsigned char> expected = IconvByte("CP850", "CP1252", byte);
    EXPECT_EQ(OemHasAnsi(byte), expected.has_value()) << "byte " << b;
    if (expected) {
      EXPECT_EQ(OemToAnsi(byte), *expected) << "byte " << b;
      ++exact;
    }
  }
  // The count pins the table: 225 of the 256 bytes are exact in each direction.
  EXPECT_EQ(exact, 225);
}

TEST(CodePageTest, AnsiToOemMatchesIconvWhereIconvMapsTheByte) {
  int exact = 0;
  for (int b = 0; b < 256; ++b) {
    auto byte = static_cast<unsigned char>(b);
    std::optional<unsigned char> expected = IconvByte("CP1252", "CP850", byte);
    EXPECT_EQ(AnsiHasOem(byte), expected.has_value()) << "byte " << b;
    if (expected) {
      EXPECT_EQ(AnsiToOem(byte), *expected) << "byte " << b;
      ++exact;
    }
  }
  EXPECT_EQ(exact, 225);
  // Of Windows-1252's 0x80 to 0x9F, only 0x83 has an exact counterpart in code page 850.
  for (int b = 0x80; b <= 0x9F; ++b) {
    EXPECT_EQ(AnsiHasOem(static_cast<unsigned char>(b)), b == 0x83) << "byte " << b;
  }
}

TEST(CodePageTest, BestFitChoices) {
  struct Case {
    unsigned char from;
    unsigned char to;
  };
  const Case oem[] = {{0xB3, '|'}, {0xBA, '|'}, {0xC4, '-'}, {0xCD, '='}, {0xC5, '+'}, {0xDA, '+'},
                      {0xB0, '#'}, {0xDB, '#'}, {0xFE, '#'}, {0xD5, 'i'}, {0xF2, '_'}};
  for (const Case& c : oem) EXPECT_EQ(OemToAnsi(c.from), c.to) << int{c.from};
  // These bytes have no exact counterpart; the last case shows that a best fit need not be ASCII.
  const Case ansi[] = {{0x80, 'E'}, {0x81, '?'}, {0x91, '\''}, {0x93, '"'}, {0x96, '-'},
                       {0x97, '-'}, {0x85, '.'}, {0x8A, 'S'},  {0x9F, 'Y'}, {0x95, 0xFA}};
  for (const Case& c : ansi) EXPECT_EQ(AnsiToOem(c.from), c.to) << int{c.from};
}

TEST(CodePageTest, RoundTripOfEveryExactByte) {
  for (int b = 0; b < 256; ++b) {
    auto byte = static_cast<unsigned char>(b);
    // Only exact bytes come back unchanged, because a best fit is many-to-one: 0xB3 and 0xBA both
    // give '|'.
    if (OemHasAnsi(byte)) {
      EXPECT_EQ(AnsiToOem(OemToAnsi(byte)), byte) << b;
    }
  }
}

TEST(CodePageTest, OemToUtf8MatchesIconvForEveryByte) {
  for (int b = 0; b < 256; ++b) {
    auto byte = static_cast<unsigned char>(b);
    const std::optional<std::string> expected =
        testsupport::Iconv("CP850", "UTF-8", std::string(1, static_cast<char>(byte)));
    ASSERT_TRUE(expected.has_value()) << "byte " << b;
    char bytes[3];
    // The byte form writes at most three bytes into `bytes` and returns how many it wrote.
    EXPECT_EQ(std::string(bytes, OemToUtf8(byte, bytes)), *expected) << "byte " << b;
  }
}

// Windows-1252 is Latin-1 from 0xA0 on and below 0x80; of 0x80 to 0x9F, CP850 has the florin.
TEST(CodePageTest, OemToUnicodeAgreesWithOemToAnsi) {
  for (int b = 0; b < 256; ++b) {
    auto byte = static_cast<unsigned char>(b);
    if (!OemHasAnsi(byte)) continue;
    const unsigned char ansi = OemToAnsi(byte);
    // 0x83 is the one exact byte whose Windows-1252 value is not also its code point.
    EXPECT_EQ(OemToUnicode(byte), ansi == 0x83 ? U'\u0192' : char32_t{ansi}) << "byte " << b;
  }
}

TEST(CodePageTest, TextToUtf8) {
  EXPECT_EQ(OemToUtf8(std::string("versi\xA2n : 1.01")), "versi\xC3\xB3n : 1.01");
  EXPECT_EQ(OemToUtf8(std::string("\xDA\xC4\xBF a\tb\r\n")),
            "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90 a\tb\r\n");
  // The text form goes by length, so an embedded NUL is kept.
  EXPECT_EQ(OemToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(OemToUtf8(std::string_view()), "");
}

TEST(CodePageTest, StringConversionsReportExactness) {
  EXPECT_EQ(OemToAnsi(std::string("N\xA3mero \xC4\xC4")), "N\xFAmero --");
  bool exact = false;
  EXPECT_EQ(AnsiToOem("Espa\xF1"
                      "a",
                      &exact),
            "Espa\xA4"
            "a");
  EXPECT_TRUE(exact);
  EXPECT_EQ(AnsiToOem("\x93"
                      "hola\x94",
                      &exact),
            "\"hola\"");
  EXPECT_FALSE(exact);
  // `exact` is written on every call: it was false from the line above and becomes true here.
  EXPECT_EQ(AnsiToOem(std::string("a\0b", 3), &exact), std::string("a\0b", 3));
  EXPECT_TRUE(exact);
  EXPECT_EQ(AnsiToOem(""), "");
}

TEST(CodePageTest, InPlaceConversionOfANulTerminatedText) {
  char text[] =
      "Ca\xA4"
      "on \xB3";
  // The source and the destination may be the same buffer.
  OemToCharA(text, text);
  EXPECT_STREQ(text,
               "Ca\xF1"
               "on |");
  // The '|' that stood in for 0xB3 stays '|', so the round trip does not give back the first text.
  CharToOemA(text, text);
  EXPECT_STREQ(text,
               "Ca\xA4"
               "on |");
  // The terminator is written too, so the x's left in `out` are never seen.
  char out[8] = "xxxxxxx";
  CharToOemA("\xE9", out);
  EXPECT_STREQ(out, "\x82");
}

}  // namespace
}  // namespace platform
