// Texts from outside the program as a message shows them: control bytes escaped, letters kept,
// long texts cut.
#include "platform/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ShownCase {
  const char* name;
  std::string text;
  std::string shown;
};

void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.name; }

class ShownTextTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownTextTest, EscapesEveryControlByte) {
  EXPECT_EQ(platform::ShownText(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ShownTextTest,
    ::testing::Values(
        ShownCase{"Plain", "KVR/LX-618QZB v1.00", "KVR/LX-618QZB v1.00"},
        ShownCase{"Empty", "", ""},
        // A window title set and the screen cleared.
        ShownCase{"TitleAndClear", "v1.00\x1b]0;pwned\x07\x1b[2J", "v1.00\\x1b]0;pwned\\x07\\x1b[2J"},
        ShownCase{"LineEnds", "uno\r\ndos\tfin", "uno\\r\\ndos\\tfin"},
        ShownCase{"NulAndDelete", std::string("a\0b\x7F", 4), "a\\x00b\\x7f"},
        ShownCase{"LastControl", "\x1f", "\\x1f"},
        // Code page 850 letters and UTF-8 sequences are no controls.
        ShownCase{"CodePage850", "Direcci\xA2n \x82", "Direcci\xA2n \x82"},
        ShownCase{"Utf8", "/dev/serial/by-id/usb-\xC3\xB1", "/dev/serial/by-id/usb-\xC3\xB1"}),
    [](const ::testing::TestParamInfo<ShownCase>& p) { return std::string(p.param.name); });

// The cut comes before the piece that would pass the length, never inside an escape.
TEST(ShownTextCutTest, CutsAtTheLengthAndSaysSo) {
  EXPECT_EQ(platform::ShownText("abcdef", 6), "abcdef");
  EXPECT_EQ(platform::ShownText("abcdefg", 6), "abcdef...");
  EXPECT_EQ(platform::ShownText("abcd\x1b", 6), "abcd...");
  EXPECT_EQ(platform::ShownText("ab\x1b", 6), "ab\\x1b");
  const std::string endless(100000, '\a');
  EXPECT_EQ(platform::ShownText(endless).size(), platform::kShownTextLength + 3);
}

}  // namespace
