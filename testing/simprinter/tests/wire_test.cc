/*
 * Checks the frame helpers against fixed checksums and byte layouts, the parser's refusal of
 * damaged frames, the ETX watch fed both whole and byte by byte, the answer line limits, field
 * splitting and ASCII85 vectors. Every frame is made with BuildFrame, so each parse test also
 * checks that building and parsing agree.
 */
#include "testing/simprinter/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace simprinter {
namespace {

// One frame to build: its sequence byte, its text, whether ESC precedes the text, the case of the
// checksum letters, and the four digits expected at its end.
struct FrameCase {
  uint8_t seq;
  std::string text;
  bool esc;
  bool lower;
  std::string digits;
};

TEST(Wire, FrameChecksumVectors) {
  const std::string fs(1, kFs);
  // Worked sum: STX 0x02 + 0x22 + '*' 0x2A + ETX 0x03 = 0x51, giving "0051"; the ESC case adds
  // 0x1B for 0x6C, so ESC is part of the sum.
  const FrameCase cases[] = {
      {0x22, "*", false, false, "0051"},
      {0x7E, "*", false, false, "00AD"},
      {0x7E, "*", false, true, "00ad"},
      {0x22, "*", true, true, "006c"},
      {0x22, "*" + fs + "N", false, false, "00BB"},
      {0x28, "\x7F", false, false, "00AC"},
      {0x30, "\xA2" + fs + "0005" + fs + "0007", false, false, "029B"},
  };
  for (const FrameCase& c : cases) {
    std::string frame = BuildFrame(c.seq, c.text, c.esc, c.lower);
    EXPECT_EQ(frame.substr(frame.size() - 4), c.digits) << ToHex(c.text);
    EXPECT_EQ(frame[0], kStx);
    EXPECT_EQ(static_cast<uint8_t>(frame[1]), c.seq);
    EXPECT_EQ(frame[frame.size() - 5], kEtx);
  }
  EXPECT_EQ(BuildFrame(0x22, "*", false, false), std::string("\x02\x22\x2A\x03" "0051"));
}

TEST(Wire, ParsesFramesInEitherCase) {
  CommandFrame f;
  // The case flags come only from letters among the digits, so these frames use the sum 0x00AD; a
  // sum such as "0051" would set neither flag.
  ASSERT_TRUE(ParseCommandFrame(BuildFrame(0x7E, "*", false, true), &f));
  EXPECT_TRUE(f.lower_case);
  EXPECT_EQ(f.text, "*");
  ASSERT_TRUE(ParseCommandFrame(BuildFrame(0x7E, "*", false, false), &f));
  EXPECT_TRUE(f.upper_case);
  ASSERT_TRUE(ParseCommandFrame(BuildFrame(0x22, "*", true, false), &f));
  EXPECT_TRUE(f.esc);
  EXPECT_EQ(f.text, "*");
}

TEST(Wire, RefusesDamagedFrames) {
  CommandFrame f;
  // The damage: a wrong last digit, a non-hex digit, the ETX at index 3 of this 8-byte frame
  // overwritten, and a cut to 6 bytes, below the 7 of the shortest frame.
  std::string good = BuildFrame(0x22, "*", false, false);
  std::string bad_sum = good;
  bad_sum.back() = '2';
  std::string non_hex = good;
  non_hex.back() = 'G';
  std::string no_etx = good;
  no_etx[3] = 'x';
  for (const std::string& frame : {bad_sum, non_hex, no_etx, good.substr(0, 6)})
    EXPECT_FALSE(ParseCommandFrame(frame, &f)) << ToHex(frame);
}

struct WatchCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> early;  // the frames that end past an ETX of their text
};

TEST(Wire, EtxWatchFindsTheFramesThatHoldAnEtx) {
  const std::string fs(1, kFs);
  const std::string status = BuildFrame(0x22, "*", false, false);
  const std::string cut = BuildFrame(0x24, "I" + fs + "AB\x03" "CD", false, false);
  const std::string clock = BuildFrame(0x26, "X" + fs + "991231" + fs + "235959", false, false);
  // After its ETX, "0000" reads as a checksum and the clock frame follows whole; only the outer
  // frame is reported, since the clock frame's sum holds at its own first ETX.
  const std::string injected = BuildFrame(0x24, "I" + fs + "NOTA\x03" "0000" + clock, false, false);
  std::string damaged = cut;
  damaged[4] = 'x';
  std::string noisy = status;
  noisy.back() = '0';
  const WatchCase cases[] = {
      {"good frames", status + "\x06" + BuildFrame(0x24, "I" + fs + "ABCD", true, false), {}},
      {"ETX in the text", status + cut, {cut}},
      {"ETX among the first checksum digits", BuildFrame(0x24, "I" + fs + "A\x03" "B", false, false),
       {BuildFrame(0x24, "I" + fs + "A\x03" "B", false, false)}},
      {"a whole frame inside the text", injected, {injected}},
      {"the same frame damaged on the way", damaged, {}},
      {"a bad frame and its resend", noisy + "\x15" + status, {}},
      {"an ETX past the longest frame", BuildFrame(0x24, "I" + fs + "A\x03" + std::string(1100, 'B'), false, false), {}},
  };
  for (const WatchCase& c : cases) {
    EtxWatch whole;
    EXPECT_EQ(whole.Feed(c.bytes), c.early) << c.name;
    // Feeding one byte at a time must find the same frames, so candidates have to carry over
    // between Feed calls.
    EtxWatch by_byte;
    std::vector<std::string> early;
    for (char b : c.bytes) {
      for (std::string& frame : by_byte.Feed(std::string(1, b))) early.push_back(frame);
    }
    EXPECT_EQ(early, c.early) << c.name << ", byte by byte";
  }
}

TEST(Wire, LineLimitsOfAnAnswer) {
  // STX, sequence, '*', 1019 bytes and ETX make 1023, exactly kMaxAnswerFrame; one byte more
  // fails.
  EXPECT_TRUE(WithinLineLimits(BuildFrame(0x22, "*" + std::string(1019, 'x'), false, false)));
  EXPECT_FALSE(WithinLineLimits(BuildFrame(0x22, "*" + std::string(1020, 'x'), false, false)));
  EXPECT_FALSE(WithinLineLimits(BuildFrame(0x22, "*\xFF", false, false)));
  EXPECT_FALSE(WithinLineLimits(BuildFrame(0x22, std::string("*\0", 2), false, false)));
  EXPECT_FALSE(WithinLineLimits(BuildFrame(0x22, "*\x03", false, false)));
  EXPECT_TRUE(WithinLineLimits(BuildFrame(0x22, "*\x80\xFE", false, false)));
}

TEST(Wire, SplitAndJoinFields) {
  std::string fs(1, kFs);
  EXPECT_EQ(SplitFields("a" + fs + fs + "b").size(), 3u);
  // An empty text is one empty field, not none.
  EXPECT_EQ(SplitFields("").size(), 1u);
  EXPECT_EQ(JoinFields({"a", "", "b"}), "a" + fs + fs + "b");
}

TEST(Wire, Ascii85Vectors) {
  EXPECT_EQ(Ascii85Encode("Man "), "9jqo^");
  EXPECT_EQ(Ascii85Encode(std::string(4, '\0')), "z");
  EXPECT_EQ(Ascii85Encode(std::string(4, '\0'), false), "!!!!!");
  // A short group of n bytes keeps n + 1 digits, and 'z' stands only for a whole group of four.
  EXPECT_EQ(Ascii85Encode(std::string(1, '\0')), "!!");
  EXPECT_EQ(Ascii85Encode("Man is"), "9jqo^Bla");
}

}  // namespace
}  // namespace simprinter
