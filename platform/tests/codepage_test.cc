#include "platform/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>

namespace platform {
namespace {

// One byte through glibc's iconv; nothing when iconv has no counterpart.
std::optional<unsigned char> IconvByte(const char* from, const char* to, unsigned char byte) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* in_ptr = in;
  char* out_ptr = out;
  size_t in_left = 1;
  size_t out_left = sizeof out;
  size_t done = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1) || in_left != 0 || out_ptr - out != 1) return std::nullopt;
  return static_cast<unsigned char>(out[0]);
}

TEST(CodePageTest, IconvIsAvailable) {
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
  const Case ansi[] = {{0x80, 'E'}, {0x81, '?'}, {0x91, '\''}, {0x93, '"'}, {0x96, '-'},
                       {0x97, '-'}, {0x85, '.'}, {0x8A, 'S'},  {0x9F, 'Y'}, {0x95, 0xFA}};
  for (const Case& c : ansi) EXPECT_EQ(AnsiToOem(c.from), c.to) << int{c.from};
}

TEST(CodePageTest, RoundTripOfEveryExactByte) {
  for (int b = 0; b < 256; ++b) {
    auto byte = static_cast<unsigned char>(b);
    if (OemHasAnsi(byte)) {
      EXPECT_EQ(AnsiToOem(OemToAnsi(byte)), byte) << b;
    }
  }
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
  EXPECT_EQ(AnsiToOem(std::string("a\0b", 3), &exact), std::string("a\0b", 3));
  EXPECT_TRUE(exact);
  EXPECT_EQ(AnsiToOem(""), "");
}

TEST(CodePageTest, InPlaceConversionOfANulTerminatedText) {
  char text[] =
      "Ca\xA4"
      "on \xB3";
  OemToCharA(text, text);
  EXPECT_STREQ(text,
               "Ca\xF1"
               "on |");
  CharToOemA(text, text);
  EXPECT_STREQ(text,
               "Ca\xA4"
               "on |");
  char out[8] = "xxxxxxx";
  CharToOemA("\xE9", out);
  EXPECT_STREQ(out, "\x82");
}

}  // namespace
}  // namespace platform
