/*
 * Exercises the Date and Time value types. They are built from parts, from digit text and from BCD
 * words. The tests cover the two-digit year window, the range of years 1997 to 2096 that counts as
 * valid, and the numbered text formats with Spanish month names. Ordering, AddDays and reading the
 * current date and time from a test clock installed through the platform are checked too. The
 * fixture resets the static default formats to 0 before each test and removes the test clock after
 * it.
 */
#include "base/date_time.h"

#include <gtest/gtest.h>

#include "testing/support/local_time.h"

#include <ctime>
#include <string>

#include "platform/clock.h"

namespace DateTime {
namespace {

std::string Text(const Date& date, unsigned format) {
  char buffer[64];
  date.ToASCII(buffer, sizeof buffer, format);
  return buffer;
}

std::string Text(const Time& time, unsigned format) {
  char buffer[64];
  time.ToASCII(buffer, sizeof buffer, format);
  return buffer;
}

void ExpectDate(const Date& date, unsigned year, unsigned month, unsigned day) {
  EXPECT_EQ(date.year, year);
  EXPECT_EQ(date.month, month);
  EXPECT_EQ(date.day, day);
}

// The default formats are process-wide: each test that depends on them sets them first.
class DateTimeTest : public testing::Test {
 protected:
  void SetUp() override {
    Date::Format = 0;
    Time::Format = 0;
  }
  void TearDown() override { platform::SetLocalTimeSourceForTesting(nullptr); }
};

TEST_F(DateTimeTest, TwoDigitYearsFallInTheWindow) {
  // Years 97 to 99 land in the 1900s and 0 to 96 in the 2000s, so 96 means 2096; four-digit years
  // pass unchanged.
  ExpectDate(Date(97, 1, 1), 1997, 1, 1);
  ExpectDate(Date(96, 12, 31), 2096, 12, 31);
  ExpectDate(Date(0, 2, 29), 2000, 2, 29);
  ExpectDate(Date(2008, 1, 5), 2008, 1, 5);
}

TEST_F(DateTimeTest, DateFromText) {
  ExpectDate(Date("080105"), 2008, 1, 5);
  // The text is read as YYMMDD, and the parts are stored even when the result is invalid. Missing
  // parts stay 0, and an empty or null text gives year 0, read as 2000.
  ExpectDate(Date("990229"), 1999, 2, 29);
  EXPECT_TRUE(Date("990229").IsInvalid());
  EXPECT_FALSE(Date("000229").IsInvalid());
  ExpectDate(Date("0801"), 2008, 1, 0);
  EXPECT_TRUE(Date("0801").IsInvalid());
  ExpectDate(Date("08"), 2008, 0, 0);
  ExpectDate(Date(""), 2000, 0, 0);
  ExpectDate(Date(static_cast<const char*>(nullptr)), 2000, 0, 0);
  // Parts stop at a non-digit; the day runs from the fifth of the first nine characters.
  ExpectDate(Date("08x105"), 2008, 0, 5);
  // Here the day is "05123", the fifth to ninth characters.
  ExpectDate(Date("0801051234567"), 2008, 1, 5123);
}

TEST_F(DateTimeTest, ValidityRange) {
  EXPECT_TRUE(Date(1996, 12, 31).IsInvalid());
  EXPECT_TRUE(Date(2097, 1, 1).IsInvalid());
  EXPECT_FALSE(Date(2096, 12, 31).IsInvalid());
  EXPECT_FALSE(Date(1997, 1, 1).IsInvalid());
  EXPECT_TRUE(Date().IsInvalid());
  EXPECT_TRUE(Date(2008, 13, 1).IsInvalid());
  EXPECT_TRUE(Date(2008, 0, 1).IsInvalid());
  EXPECT_TRUE(Date(2008, 4, 31).IsInvalid());
  EXPECT_TRUE(Date(2008, 4, 0).IsInvalid());
  EXPECT_FALSE(Date(2008, 2, 29).IsInvalid());
  EXPECT_TRUE(Date(2009, 2, 29).IsInvalid());
}

TEST_F(DateTimeTest, MonthTables) {
  EXPECT_EQ(Date::GetMonthDays(2000, 2), 29u);  // divisible by 400
  EXPECT_EQ(Date::GetMonthDays(2100, 2), 28u);  // divisible by 100
  EXPECT_EQ(Date::GetMonthDays(2008, 2), 29u);
  EXPECT_EQ(Date::GetMonthDays(2009, 2), 28u);
  EXPECT_EQ(Date::GetMonthDays(2009, 12), 31u);
  EXPECT_EQ(Date::GetMonthDays(2009, 0), 0u);
  EXPECT_EQ(Date::GetMonthDays(2009, 13), 0u);
  EXPECT_STREQ(Date::GetMonthName(1), "Enero");
  EXPECT_STREQ(Date::GetMonthName(9), "Septiembre");
  EXPECT_STREQ(Date::GetMonthName(12), "Diciembre");
  EXPECT_STREQ(Date::GetMonthName(0), "");
  EXPECT_STREQ(Date::GetMonthName(13), "");
}

TEST_F(DateTimeTest, BcdWords) {
  Date date(2008, 1, 5);
  // The word holds the day, the month and then the year in the low 16 bits: 05, 01, 2008. Time
  // puts seconds highest and the hour in the low 16 bits.
  EXPECT_EQ(date.GetBinaryRepresentation(), 0x05012008u);
  ExpectDate(Date(uint32_t{0x05012008}), 2008, 1, 5);
  ExpectDate(Date(uint32_t{0x31121997}), 1997, 12, 31);
  // A pair with a hexadecimal letter reads as the digits before the letter.
  ExpectDate(Date(uint32_t{0x1A0B2008}), 2008, 0, 1);
  Time time(13, 45, 30);
  EXPECT_EQ(time.GetBinaryRepresentation(), 0x30450013u);
  Time back(uint32_t{0x30450013});
  EXPECT_EQ(back.hour, 13u);
  EXPECT_EQ(back.minute, 45u);
  EXPECT_EQ(back.second, 30u);
}

TEST_F(DateTimeTest, EveryDateFormat) {
  const Date date(2008, 1, 5);
  const struct {
    unsigned format;
    const char* text;
  } cases[] = {
      {1, "080105"},   {2, "20080105"},    {3, "Enero 5, 2008"},  {4, "5 Enero, 2008"},
      {5, "05/01/08"}, {6, "050108"},      {7, "05/01/2008"},     {8, "05-01-2008"},
      {9, "01/05/08"}, {10, "01/05/2008"}, {11, "2008, Enero 5"}, {12, "2008, Enero"},
      {13, ""},
  };
  // Format 13 lies past the known formats and gives an empty string.
  for (const auto& c : cases) EXPECT_EQ(Text(date, c.format), c.text) << "format " << c.format;
}

TEST_F(DateTimeTest, DefaultDateFormat) {
  const Date date(2008, 1, 5);
  // Format 0 means Date::Format, which is 0 until Init and gives ""; after Init it matches format
  // 3. An invalid date such as (2008, 2, 30) gives "".
  EXPECT_EQ(Text(date, 0), "");
  Date::Init();
  EXPECT_EQ(Text(date, 0), "Enero 5, 2008");
  EXPECT_EQ(Text(Date(2008, 2, 30), 3), "");
}

TEST_F(DateTimeTest, ToAsciiCutsToTheBuffer) {
  char buffer[6] = "xxxxx";
  // The text is cut to size - 1 characters and NUL-terminated: "Enero 5, 2008" becomes "Enero" in
  // 6 bytes, and a 1-byte buffer holds only the NUL.
  Date(2008, 1, 5).ToASCII(buffer, sizeof buffer, 3);
  EXPECT_STREQ(buffer, "Enero");
  char one[1] = {'x'};
  Time(1, 2, 3).ToASCII(one, 1, 1);
  EXPECT_EQ(one[0], '\0');
}

TEST_F(DateTimeTest, TimeFormats) {
  const Time time(13, 45, 30);
  // Unlike Date, format 0 and the unlisted format 9 give "13:45:30" even before Time::Init.
  EXPECT_EQ(Text(time, 0), "13:45:30");
  EXPECT_EQ(Text(time, 1), "13:45:30");
  EXPECT_EQ(Text(time, 2), "134530");
  EXPECT_EQ(Text(time, 3), "13:45");
  EXPECT_EQ(Text(time, 4), "1345");
  EXPECT_EQ(Text(time, 9), "13:45:30");
  Time::Init();
  EXPECT_EQ(Text(time, 0), "13:45:30");
  EXPECT_EQ(Text(Time(23, 59, 60), 1), "");
}

TEST_F(DateTimeTest, TimeValidityAndText) {
  EXPECT_TRUE(Time(23, 59, 60).IsInvalid());
  EXPECT_TRUE(Time(24, 0, 0).IsInvalid());
  EXPECT_TRUE(Time(0, 60, 0).IsInvalid());
  EXPECT_FALSE(Time(23, 59, 59).IsInvalid());
  EXPECT_FALSE(Time().IsInvalid());
  Time parsed("134530");
  EXPECT_EQ(parsed, Time(13, 45, 30));
  // Digits are read as HHMMSS; missing minutes and seconds stay 0.
  EXPECT_EQ(Time("13"), Time(13, 0, 0));
}

TEST_F(DateTimeTest, Ordering) {
  EXPECT_LT(Date(2008, 1, 5), Date(2008, 1, 6));
  EXPECT_LT(Date(2008, 1, 31), Date(2008, 2, 1));
  EXPECT_LT(Date(2007, 12, 31), Date(2008, 1, 1));
  EXPECT_GT(Date(2008, 1, 6), Date(2008, 1, 5));
  EXPECT_LE(Date(2008, 1, 5), Date(2008, 1, 5));
  EXPECT_GE(Date(2008, 1, 5), Date(2008, 1, 5));
  // 8 falls inside the year window, so it equals 2008.
  EXPECT_EQ(Date(8, 1, 5), Date(2008, 1, 5));
  EXPECT_FALSE(Date(2008, 1, 5) == Date(2008, 1, 6));
  EXPECT_LT(Time(13, 45, 30), Time(13, 45, 31));
  EXPECT_LT(Time(12, 59, 59), Time(13, 0, 0));
  EXPECT_GT(Time(13, 46, 0), Time(13, 45, 59));
}

TEST_F(DateTimeTest, AddDays) {
  const struct {
    Date from;
    unsigned days;
    Date to;
  } cases[] = {
      {{2008, 12, 31}, 1, {2009, 1, 1}},
      {{2008, 2, 28}, 1, {2008, 2, 29}},
      {{2009, 2, 28}, 1, {2009, 3, 1}},
      {{2008, 1, 5}, 0, {2008, 1, 5}},
      // Several month ends and a year end in one step.
      {{2008, 1, 31}, 60, {2008, 3, 31}},
      {{2008, 11, 15}, 100, {2009, 2, 23}},
      {{2008, 1, 1}, 366, {2009, 1, 1}},
      {{2000, 3, 1}, 146097, {2400, 3, 1}},
      {{2000, 1, 1}, 146097 * 2 + 31, {2800, 2, 1}},
  };
  // 146097 days move (2000, 3, 1) exactly 400 years to (2400, 3, 1). Twice that plus 31 days takes
  // (2000, 1, 1) to (2800, 2, 1).
  for (const auto& c : cases) {
    Date date = c.from;
    date.AddDays(c.days);
    EXPECT_EQ(date, c.to) << c.from.year << "-" << c.from.month << "-" << c.from.day << " + "
                          << c.days;
  }
}

TEST_F(DateTimeTest, AddDaysMatchesTheCalendarDayByDay) {
  Date stepped(1997, 1, 1);
  // A jump of n days must equal n single steps over about eight years, across the leap day of
  // 2000, and each step must stay valid.
  for (unsigned n = 1; n <= 3000; ++n) {
    stepped.AddDays(1);
    Date jumped(1997, 1, 1);
    jumped.AddDays(n);
    ASSERT_EQ(jumped, stepped) << n;
    ASSERT_FALSE(stepped.IsInvalid()) << n;
  }
}

TEST_F(DateTimeTest, AddDaysOnAnInvalidMonthEnds) {
  Date date(2008, 0, 5);
  // Month 0 behaves like January here: day 5 plus 40 days gives (2008, 2, 14). Month 13 with day 1
  // plus one day gives day 2 of January in the next year.
  date.AddDays(40);
  EXPECT_EQ(date, Date(2008, 2, 14));
  Date late(2008, 13, 1);
  late.AddDays(1);
  EXPECT_EQ(late, Date(2009, 1, 2));
}

TEST_F(DateTimeTest, AddDaysDoesNotWrapTheDay) {
  Date date(2008, 1, 5);
  // 0xFFFFFFFF days is about 11.76 million years at 365.2425 days a year. The year therefore
  // passes 2008 + 11,000,000 while month and day stay a valid pair.
  date.AddDays(0xFFFFFFFFu);
  EXPECT_FALSE(Date(2008, date.month, date.day).IsInvalid());
  EXPECT_GT(date.year, 2008u + 11000000u);
}

std::tm FixedClock() { return testsupport::LocalTime(2008, 1, 5, 13, 45, 30); }

TEST_F(DateTimeTest, CurrentDateAndTimeComeFromTheClock) {
  platform::SetLocalTimeSourceForTesting(FixedClock);
  EXPECT_EQ(uiDateTime::GetDate(), Date(2008, 1, 5));
  EXPECT_EQ(uiDateTime::GetTime(), Time(13, 45, 30));
  // The text carries the month name even though the fixture set Date::Format to 0.
  EXPECT_EQ(uiDateTime::GetString(Date(2008, 1, 5)), "Enero 5, 2008");
}

}  // namespace
}  // namespace DateTime
