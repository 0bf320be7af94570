/*
 * Checks the splitting helpers. csplit keeps every field, empty ones included, while ssplit merges
 * runs of separators and can cap the field count. trim strips a set from both ends, and qsplit
 * honours quotes and backslash escapes. split cuts a writable buffer in place using the separator
 * set chosen with setfs, a set shared across tests, so the in-place tests reset it with
 * setfs_default. Conversions::NeutralChar maps single bytes, optionally lowering them.
 */
#include "base/split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::string>;

const char FS[] = "\x1C";

TEST(CsplitTest, EverySeparatorCounts) {
  // Empty text gives no fields, yet a lone separator gives two empty ones and a trailing separator
  // gives an empty last field.
  EXPECT_EQ(csplit("", FS, false), Fields{});
  EXPECT_EQ(csplit("\x1C", FS, false), (Fields{"", ""}));
  EXPECT_EQ(csplit("a\x1C", FS, false), (Fields{"a", ""}));
  // The literal is cut after \x1C because a hex escape would otherwise swallow the following a as
  // another hex digit; the same holds for b below.
  EXPECT_EQ(csplit("\x1C"
                   "a",
                   FS, false),
            (Fields{"", "a"}));
  EXPECT_EQ(csplit("a\x1C\x1C"
                   "b",
                   FS, false),
            (Fields{"a", "", "b"}));
  EXPECT_EQ(csplit("abc", FS, false), (Fields{"abc"}));
  // Each character of the set is a separator on its own.
  EXPECT_EQ(csplit("a,b;c", ",;", false), (Fields{"a", "b", "c"}));
}

TEST(CsplitTest, NSeparatorsGiveNPlusOneFields) {
  for (int n = 0; n < 6; ++n) {
    // Split into two literals so \x1C is not read together with 0600 as one longer hex escape. The
    // base text has one separator and each loop pass adds one more, so n=3 gives 4 separators and
    // 5 fields.
    std::string text =
        "0080\x1C"
        "0600";
    for (int i = 0; i < n; ++i) text += "\x1Cx";
    EXPECT_EQ(csplit(text, FS, false).size(), static_cast<size_t>(n + 2));
  }
}

TEST(CsplitTest, TrimFlag) {
  EXPECT_EQ(csplit(" a \x1C b ", FS, true), (Fields{"a", "b"}));
  EXPECT_EQ(csplit(" a \x1C b ", FS, false), (Fields{" a ", " b "}));
  // Trimming can empty a field without removing it.
  EXPECT_EQ(csplit("\t\r\n\x1C", FS, true), (Fields{"", ""}));
}

TEST(SsplitTest, RunsOfSeparatorsCountAsOne) {
  // A cap of 2 stops after the first field and leaves the rest, inner blank run included, as the
  // last field; leading and trailing separators are dropped.
  EXPECT_EQ(ssplit("  a  b  c ", 2, " "), (Fields{"a", "b  c"}));
  // A cap of 0 means no cap.
  EXPECT_EQ(ssplit("  a  b  c ", 0, " "), (Fields{"a", "b", "c"}));
  // The cap may come before or after the separator set with the same result.
  EXPECT_EQ(ssplit("  a  b  c ", " ", 2), (Fields{"a", "b  c"}));
  // A cap of 1 returns the whole text with only its ends trimmed.
  EXPECT_EQ(ssplit("  a  b  c ", 1, " "), (Fields{"a  b  c"}));
  EXPECT_EQ(ssplit("  a  b  c ", 5, " "), (Fields{"a", "b", "c"}));
  // Text made only of separators gives no fields.
  EXPECT_EQ(ssplit("   ", 0, " "), Fields{});
  EXPECT_EQ(ssplit("", 0, " "), Fields{});
  EXPECT_EQ(ssplit("key=value", 2, "="), (Fields{"key", "value"}));
  EXPECT_EQ(ssplit("a\tb\n", 0, split_space), (Fields{"a", "b"}));
}

TEST(TrimTest, StripsBothEnds) {
  EXPECT_EQ(trim("xxx", "x"), "");
  EXPECT_EQ(trim("", "x"), "");
  EXPECT_EQ(trim("xaxbx", "x"), "axb");
  EXPECT_EQ(trim(" \t a b \r\n", split_space), "a b");
  // An empty set strips nothing.
  EXPECT_EQ(trim("ab", ""), "ab");
}

TEST(SplitSpaceTest, HoldsTheBlanksInOrder) { EXPECT_EQ(split_space, " \t\f\r\n"); }

TEST(QsplitTest, QuotedFields) {
  EXPECT_EQ(qsplit("\"a,b\",c", ","), (Fields{"a,b", "c"}));
  // Inside quotes, a backslash before a quote yields the quote itself.
  EXPECT_EQ(qsplit("\"say \\\"hi\\\"\",x", ","), (Fields{"say \"hi\"", "x"}));
  EXPECT_EQ(qsplit("a,,b", ","), (Fields{"a", "", "b"}));
  // Unlike csplit, a trailing separator adds no empty field, while a leading one does.
  EXPECT_EQ(qsplit("a,b,", ","), (Fields{"a", "b"}));
  EXPECT_EQ(qsplit(",a", ","), (Fields{"", "a"}));
  EXPECT_EQ(qsplit("", ","), Fields{});
  // An unclosed quote runs to the end of the text.
  EXPECT_EQ(qsplit("\"open", ","), (Fields{"open"}));
  // An empty quoted pair still counts as one field.
  EXPECT_EQ(qsplit("\"\"", ","), (Fields{""}));
}

TEST(QsplitTest, BlanksAndAdjacentFields) {
  EXPECT_EQ(qsplit("  a  ,  b  ", ","), (Fields{"a", "b"}));
  // A blank ends a field even when it is not in the separator set, and so does the start or end of
  // a quoted part.
  EXPECT_EQ(qsplit("a b", ","), (Fields{"a", "b"}));
  EXPECT_EQ(qsplit("a\"b\"", ","), (Fields{"a", "b"}));
  EXPECT_EQ(qsplit("\"a\"b", ","), (Fields{"a", "b"}));
  // Blanks and separators inside quotes are kept.
  EXPECT_EQ(qsplit("\" a , b \"", ","), (Fields{" a , b "}));
  // A blank is a blank even when it is also a separator.
  EXPECT_EQ(qsplit("a b", " "), (Fields{"a", "b"}));
  // Outside quotes, a backslash is kept as it is.
  EXPECT_EQ(qsplit("a\\b", ","), (Fields{"a\\b"}));
}

TEST(SplitTest, InPlaceOnTheCurrentSet) {
  setfs_default();
  char buffer[] = "a b c  ";
  const char* fields[2];
  // split writes into buffer, so the fields point into it; the last allowed field keeps the rest
  // with its trailing blanks removed.
  EXPECT_EQ(split(buffer, fields, 2), 2u);
  EXPECT_STREQ(fields[0], "a");
  EXPECT_STREQ(fields[1], "b c");
  EXPECT_EQ(fields[0], buffer);
}

TEST(SplitTest, UnusedSlotsGetTheEmptyText) {
  setfs_default();
  char buffer[] = "a b c  ";
  const char* fields[5] = {};
  EXPECT_EQ(split(buffer, fields, 5), 3u);
  EXPECT_STREQ(fields[0], "a");
  EXPECT_STREQ(fields[1], "b");
  EXPECT_STREQ(fields[2], "c");
  // Slots past the fields found get an empty string, not null.
  ASSERT_NE(fields[3], nullptr);
  EXPECT_STREQ(fields[3], "");
  EXPECT_STREQ(fields[4], "");
}

TEST(SplitTest, DefaultSetAndEmptyBuffers) {
  setfs_default();
  // The byte 0x1A counts as a separator in the default set alongside the blanks.
  char buffer[] = "\x1A\t one\r\ntwo\f\x1A";
  const char* fields[3];
  EXPECT_EQ(split(buffer, fields, 3), 2u);
  EXPECT_STREQ(fields[0], "one");
  EXPECT_STREQ(fields[1], "two");
  char blank[] = "   ";
  // A buffer of separators only yields 0 and still sets the first slot to empty.
  EXPECT_EQ(split(blank, fields, 3), 0u);
  EXPECT_STREQ(fields[0], "");
  char empty[] = "";
  EXPECT_EQ(split(empty, fields, 0), 0u);
}

TEST(SplitTest, SetfsSwitchesAndRestores) {
  const char commas[] = ",";
  const char* previous = setfs(commas);
  // Expects the default set to be current on entry, which the earlier tests here leave behind.
  EXPECT_EQ(previous, fsdefault);
  char buffer[] = "a b,c,";
  const char* fields[3];
  // With only a comma as separator, the blank stays inside the field and the trailing comma adds
  // no field.
  EXPECT_EQ(split(buffer, fields, 3), 2u);
  EXPECT_STREQ(fields[0], "a b");
  EXPECT_STREQ(fields[1], "c");
  // A null argument returns the set in force, here commas.
  EXPECT_EQ(setfs(nullptr), commas);
  EXPECT_EQ(setfs_default(), fsdefault);
}

TEST(NeutralCharTest, FoldsTheSpanishLetters) {
  const struct {
    unsigned char letter, neutral, lower;
  } cases[] = {
      {0xA0, 'a', 'a'},   {0x82, 'e', 'e'}, {0xA1, 'i', 'i'}, {0xA2, 'o', 'o'},
      {0xA3, 'u', 'u'},   {0x81, 'u', 'u'}, {0x9A, 'U', 'u'}, {0xA4, 0xA4, 0xA4},
      {0xA5, 0xA5, 0xA4}, {'A', 'A', 'a'},  {'z', 'z', 'z'},  {'5', '5', '5'},
      {0xB5, 0xB5, 0xB5},  // A acute is not in the table
      {0x90, 0x90, 0x90},  // nor E acute
  };
  // Each case gives a byte, its result with lowering off, and its result with lowering on. Bytes
  // outside the table come back unchanged either way, and the second argument only adds lowering.
  for (const auto& c : cases) {
    // Results are compared as unsigned char, since char may be signed and bytes above 0x7F would
    // otherwise compare negative; int{c.letter} prints the failing byte as a number.
    EXPECT_EQ(
        static_cast<unsigned char>(Conversions::NeutralChar(static_cast<char>(c.letter), false)),
        c.neutral)
        << int{c.letter};
    EXPECT_EQ(
        static_cast<unsigned char>(Conversions::NeutralChar(static_cast<char>(c.letter), true)),
        c.lower)
        << int{c.letter};
  }
}

}  // namespace
