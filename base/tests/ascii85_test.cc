/*
 * Checks an Ascii85 decoder (DEC85) and encoder (COD85) whose state lives in static members, so
 * each test calls Init first to clear what an earlier call left. DecodeChunk feeds one chunk at a
 * time, which lets a five-character group be split across calls. Encode checks that the encoder
 * NUL-terminates its output right after the count it returns. The tests cover skipped characters,
 * the 'z' shorthand, the "~>" end mark, the errors that return -1, the output capacity and a round
 * trip through both halves.
 */
#include "base/ascii85.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Decodes one chunk with a roomy output; the bytes go to `out`.
int DecodeChunk(const std::string& text, std::string* out, unsigned capacity = 1024) {
  // The extra byte keeps the vector non-empty when capacity is 0; Decode is told only `capacity`.
  std::vector<unsigned char> buffer(capacity + 1);
  int n = DEC85::Decode(reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<unsigned>(text.size()), buffer.data(), capacity);
  // Only a positive count is appended. 0 means the chunk ended inside a group and -1 means an
  // error, and neither adds bytes.
  if (n > 0) out->append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
  return n;
}

std::string Encode(const std::string& bytes) {
  // Five characters for each started group of four bytes, plus five spare: 5 input bytes give 5 *
  // 2 + 5 = 15.
  std::vector<unsigned char> out(5 * ((bytes.size() + 3) / 4) + 5);
  int n = COD85::Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<unsigned>(bytes.size()), out.data());
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(out.data())), static_cast<size_t>(n));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

TEST(Dec85Test, GroupSplitAcrossChunks) {
  DEC85::Init();
  std::string out;
  // "9jq" is three of a group's five characters, so nothing is written; they wait in DEC85's
  // static state until "o^" completes the group.
  EXPECT_EQ(DecodeChunk("9jq", &out), 0);
  EXPECT_EQ(DEC85::count, 3u);
  EXPECT_EQ(DecodeChunk("o^", &out), 4);
  EXPECT_EQ(out, "Man ");
  EXPECT_EQ(DEC85::count, 0u);
  EXPECT_EQ(DEC85::tuple, 0u);
}

TEST(Dec85Test, ZeroGroupsAndSkippedCharacters) {
  DEC85::Init();
  std::string out;
  EXPECT_EQ(DecodeChunk("z", &out), 4);
  EXPECT_EQ(out, std::string(4, '\0'));
  DEC85::Init();
  out.clear();
  // Blanks, tab, CR, LF, form feed, backspace, DEL and the trailing NUL (13 bytes in all) are
  // passed over, yet a vertical tab is one of the errors below.
  EXPECT_EQ(DecodeChunk(std::string("9j q\t\r\no\f^\b\x7F", 12) + std::string(1, '\0'), &out), 4);
  EXPECT_EQ(out, "Man ");
}

TEST(Dec85Test, Errors) {
  const char* cases[] = {
      "!!z",      // z inside a group
      "9j\vqo^",  // vertical tab
      "9jqo^~x",  // ~ not followed by >
      "9jqo^~",   // ~ at the end of the chunk
      "<~9jqo^",  // the start mark is the caller's to remove
      "9jqo^v",   // outside the alphabet
      "s8W-\"",   // a group worth more than 32 bits
      "u",        // already more than 32 bits in its first character
  };
  for (const char* text : cases) {
    DEC85::Init();
    std::string out;
    EXPECT_EQ(DecodeChunk(text, &out), -1) << text;
  }
}

TEST(Dec85Test, BytesBeforeAnErrorStay) {
  DEC85::Init();
  unsigned char out[16] = {};
  const char text[] = "9jqo^!!z";
  EXPECT_EQ(DEC85::Decode(reinterpret_cast<const unsigned char*>(text), 8, out, sizeof out), -1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "Man ");
  // The two '!' were counted before 'z' failed inside the second group, and the first group's four
  // bytes were already in `out`.
  EXPECT_EQ(DEC85::count, 2u);
}

TEST(Dec85Test, LargestGroupIsAccepted) {
  DEC85::Init();
  std::string out;
  // "s8W-!" is the largest group, 2^32 - 1; "s8W-\"" is one more and is in the error list.
  EXPECT_EQ(DecodeChunk("s8W-!", &out), 4);
  EXPECT_EQ(out, "\xFF\xFF\xFF\xFF");
}

TEST(Dec85Test, EndMarkFlushesAShortGroup) {
  const struct {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"9jqo^~>", "Man "},
      {"9jqo^BlbD-~>", "Man is d"},
      {"9jqo^Bla~>", "Man is"},
      {"9jqo^Er~>", "Man s"},  // 2 characters give 1 byte
      {"9jqo^B~>", "Man "},    // 1 character gives none
      {"~>", ""},
      {"9jqo^~>Blb", "Man "},  // nothing after the mark is read
  };
  // A short group of n characters flushed by "~>" gives n - 1 bytes, so "Bla" gives 2 and a lone
  // "B" gives none.
  for (const auto& c : cases) {
    DEC85::Init();
    std::string out;
    EXPECT_EQ(DecodeChunk(c.text, &out), static_cast<int>(c.bytes.size())) << c.text;
    EXPECT_EQ(out, c.bytes) << c.text;
  }
}

TEST(Dec85Test, OutputCapacityIsNeverExceeded) {
  unsigned char out[9];
  std::memset(out, 0xEE, sizeof out);
  const unsigned char zs[] = "zzz";
  DEC85::Init();
  // "zzz" needs 12 bytes where 8 fit, so Decode fails and leaves out[8] alone; "zz" fills exactly
  // 8.
  EXPECT_EQ(DEC85::Decode(zs, 3, out, 8), -1);
  EXPECT_EQ(out[8], 0xEE);
  DEC85::Init();
  EXPECT_EQ(DEC85::Decode(zs, 2, out, 8), 8);
  const unsigned char groups[] = "9jqo^9jqo^";
  DEC85::Init();
  // The second group would need bytes 5 to 8 with room for 7, so the call fails after the first
  // group's "Man " is written.
  EXPECT_EQ(DEC85::Decode(groups, 10, out, 7), -1);
  EXPECT_EQ(std::memcmp(out, "Man ", 4), 0);
  const unsigned char tail[] = "Bla~>";
  DEC85::Init();
  EXPECT_EQ(DEC85::Decode(tail, 5, out, 1), -1);
  DEC85::Init();
  EXPECT_EQ(DEC85::Decode(tail, 5, out, 2), 2);
  DEC85::Init();
  EXPECT_EQ(DEC85::Decode(groups, 10, out, 0), -1);
}

TEST(Cod85Test, InitEncodeEnd) {
  unsigned char out[16];
  EXPECT_EQ(COD85::Init(out), 2);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "<~");
  EXPECT_EQ(Encode(std::string(4, '\0')), "z");
  COD85::Init(out);
  EXPECT_EQ(Encode(std::string(1, '\0')), "!!");
  COD85::Init(out);
  EXPECT_EQ(Encode("Man "), "9jqo^");
  COD85::Init(out);
  EXPECT_EQ(Encode("Man s"), "9jqo^Er");
  EXPECT_EQ(COD85::End(out), 2);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "~>");
  EXPECT_EQ(COD85::count, 1u);  // End leaves the pending group alone
}

TEST(Cod85Test, CallsOfWholeGroupsThenARest) {
  unsigned char start[3];
  COD85::Init(start);
  EXPECT_EQ(Encode("Man "), "9jqo^");
  EXPECT_EQ(Encode("s"), "Er");
}

TEST(Cod85Test, RoundTripThroughTheDecoder) {
  std::string bytes;
  // Bytes from (i * 37 + 11) & 0xFF plus eight zeros, so length 308 ends in two all-zero groups
  // that encode as 'z', and length 299 ends in a three-byte short group.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>((i * 37 + 11) & 0xFF);
  bytes += std::string(8, '\0');
  for (size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 299u, 308u}) {
    unsigned char start[3];
    COD85::Init(start);
    // Init wrote "<~" into `start`, not into Encode's output. The decoder rejects a start mark, so
    // only the end mark is appended.
    std::string text = Encode(bytes.substr(0, length)) + "~>";
    DEC85::Init();
    std::string decoded;
    EXPECT_EQ(DecodeChunk(text, &decoded, 400), static_cast<int>(length));
    EXPECT_EQ(decoded, bytes.substr(0, length)) << length;
  }
}

}  // namespace
