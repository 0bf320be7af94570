// Calendar dates and times of day as the printer and its records carry them.
//
// The printer's commands and answers write dates as six digits YYMMDD and times as HHMMSS; the
// fiscal memory and the audit records store them as packed BCD words; reports print them in
// the numbered text formats below. Two-digit years fall in the window 1997 to 2096 (97 is
// 1997, 96 is 2096).
//
// Constructors store what they are given without validation: ask IsInvalid() before trusting a
// value read from outside. Comparisons never validate either.
#pragma once

#include <cstdint>
#include <string>

namespace DateTime {

class Date {
 public:
  // The numbered text formats of ToASCII; the comments show 5 January 2008.
  enum Formats : unsigned {
    YYMMDD = 1,           // 080105
    YYYYMMDD = 2,         // 20080105
    MONTH_DAY_YEAR = 3,   // Enero 5, 2008
    DAY_MONTH_YEAR = 4,   // 5 Enero, 2008
    DD_MM_YY = 5,         // 05/01/08
    DDMMYY = 6,           // 050108
    DD_MM_YYYY = 7,       // 05/01/2008
    DD_MM_YYYY_DASH = 8,  // 05-01-2008
    MM_DD_YY = 9,         // 01/05/08
    MM_DD_YYYY = 10,      // 01/05/2008
    YEAR_MONTH_DAY = 11,  // 2008, Enero 5
    YEAR_MONTH = 12,      // 2008, Enero
  };

  // The format that ToASCII uses for format 0; 0 (no text) until Init() sets it to 3.
  static unsigned Format;

  Date() = default;
  // A year below 100 is placed in the two-digit window.
  Date(unsigned year, unsigned month, unsigned day);
  // From the BCD word DDMMYYYY (0x05012008 is 5 January 2008). The year is taken as it is; a
  // digit pair holding a hexadecimal letter reads as the decimal digits before the letter.
  explicit Date(uint32_t bcd);
  // From YYMMDD: year from characters 1-2 (always windowed), month from 3-4, day from 5 on, of
  // the first nine characters; each part stops at its first non-digit, an empty part is 0.
  // A null text reads as empty.
  explicit Date(const char* text);

  static void Init();

  // Writes at most size - 1 characters and a NUL. An invalid date, or a format that is 0 with
  // no default set or above 12, writes an empty text.
  void ToASCII(char* buffer, unsigned size, unsigned format) const;

  // True unless the year is 1997..2096, the month 1..12 and the day within that month.
  bool IsInvalid() const;
  // The BCD word DDMMYYYY.
  uint32_t GetBinaryRepresentation() const;

  bool operator<(const Date& other) const;
  bool operator>(const Date& other) const;
  bool operator<=(const Date& other) const;
  bool operator>=(const Date& other) const;
  bool operator==(const Date& other) const;

  // Adds n days, carrying into the following months and years as often as needed.
  void AddDays(unsigned n);

  // Days of month 1..12 of the year (Gregorian leap years); 0 for any other month.
  static unsigned GetMonthDays(unsigned year, unsigned month);
  // The Spanish name of month 1..12; an empty text for any other month.
  static const char* GetMonthName(unsigned month);

  unsigned year = 0;
  unsigned month = 0;
  unsigned day = 0;
};

class Time {
 public:
  // The numbered text formats of ToASCII; the comments show 13:45:30. Any number other than
  // 2, 3 and 4 (after the default is applied) gives HH:MM:SS.
  enum Formats : unsigned {
    HH_MM_SS = 1,  // 13:45:30
    HHMMSS = 2,    // 134530
    HH_MM = 3,     // 13:45
    HHMM = 4,      // 1345
  };

  // The format that ToASCII uses for format 0; Init() sets it to 1.
  static unsigned Format;

  Time() = default;
  Time(unsigned hour, unsigned minute, unsigned second);
  // From the BCD word SSMMHHHH (0x30450013 is 13:45:30).
  explicit Time(uint32_t bcd);
  // From HHMMSS, read as the date text is (first nine characters, parts stop at a non-digit).
  explicit Time(const char* text);

  static void Init();

  // Writes at most size - 1 characters and a NUL; an invalid time writes an empty text.
  void ToASCII(char* buffer, unsigned size, unsigned format) const;

  // True unless hour < 24, minute < 60 and second < 60.
  bool IsInvalid() const;
  // The BCD word SSMMHHHH.
  uint32_t GetBinaryRepresentation() const;

  bool operator<(const Time& other) const;
  bool operator>(const Time& other) const;
  bool operator==(const Time& other) const;

  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
};

// The Spanish month names, January first.
extern const char* const MonthNames[12];
// Days of each month: row 0 common years, row 1 leap years.
extern const unsigned MonthDays[2][12];

}  // namespace DateTime

// The current local date and time, read through platform::LocalNow().
namespace uiDateTime {

DateTime::Date GetDate();
DateTime::Time GetTime();
// The date in format 3 ("Enero 5, 2008").
std::string GetString(const DateTime::Date& date);

}  // namespace uiDateTime
