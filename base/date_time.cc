/*
 * Converts dates and times between six-digit texts, packed BCD words and the numbered text
 * formats, and reads the current local date and time. BCD goes both ways through decimal text:
 * ReadBcdParts prints the word in hexadecimal and reads the digits back as decimal, and ToBcd
 * prints decimal and reads the digits back as hexadecimal nibbles. Date and Time share these part
 * readers and each keeps a static default format for ToASCII. Only IsInvalid validates, and
 * ToASCII checks it before writing.
 */
#include "base/date_time.h"

#include <cstdio>

#include "platform/clock.h"

namespace DateTime {

const char* const MonthNames[12] = {"Enero",      "Febrero", "Marzo",     "Abril",
                                    "Mayo",       "Junio",   "Julio",     "Agosto",
                                    "Septiembre", "Octubre", "Noviembre", "Diciembre"};

const unsigned MonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

unsigned Date::Format = 0;
unsigned Time::Format = 0;

namespace {

// The years IsInvalid accepts, the same hundred years that WindowYear produces.
constexpr unsigned kFirstYear = 1997;
constexpr unsigned kLastYear = 2096;
// Days in 400 Gregorian years: 400 * 365 plus 97 leap days (100 multiples of 4, less the 3
// centuries not divisible by 400).
constexpr unsigned kDaysPer400Years = 146097;

// Both callers pass 0..99: 97..99 give 1997..1999 and 0..96 give 2000..2096, so 8 gives 2008.
unsigned WindowYear(unsigned yy) { return yy > 96 ? 1900 + yy : 2000 + yy; }

bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The decimal number at the start of text[begin, end), stopping at the first non-digit.
unsigned ReadDecimal(const char* text, unsigned begin, unsigned end) {
  // An empty range or a leading non-digit gives 0. Callers scan at most five characters, so the
  // value stays below 100000.
  unsigned value = 0;
  for (unsigned i = begin; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

// The three parts of a six-digit text: characters 1-2, 3-4 and 5 up to 9. Only the first nine
// characters count; a shorter text leaves the missing parts 0.
struct TextParts {
  unsigned first = 0, second = 0, third = 0;
};

TextParts ReadTextParts(const char* text) {
  // Zero-filled and one longer than the nine characters copied, so every range that ReadDecimal
  // scans lies inside the copy, and the missing characters of a short text read as NUL and stop
  // the digits.
  char copy[10] = {};
  if (text != nullptr) {
    for (unsigned i = 0; i < 9 && text[i] != '\0'; ++i) copy[i] = text[i];
  }
  // "080105" gives 8, 1 and 5; the third range covers indexes 4 to 8.
  return {ReadDecimal(copy, 0, 2), ReadDecimal(copy, 2, 4), ReadDecimal(copy, 4, 9)};
}

// A BCD word as its eight hexadecimal digits, each pair (or the final four) read as decimal.
TextParts ReadBcdParts(uint32_t bcd) {
  char digits[9];
  // %08X pads to eight digits so the pairs line up with the fields: 0x05012008 prints "05012008"
  // and reads back as 5, 1 and 2008.
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(bcd));
  return {ReadDecimal(digits, 0, 2), ReadDecimal(digits, 2, 4), ReadDecimal(digits, 4, 8)};
}

// Decimal fields printed as digits and the digit string read back as hexadecimal.
uint32_t ToBcd(unsigned high, unsigned middle, unsigned low) {
  // Large enough for three ten-digit unsigned values and the NUL, so snprintf never cuts the text.
  char digits[40];
  std::snprintf(digits, sizeof digits, "%02u%02u%04u", high, middle, low);
  uint32_t word = 0;
  // Each decimal digit becomes one 4-bit nibble: day 5, month 1, year 2008 print "05012008" and
  // build 0x05012008.
  for (const char* p = digits; *p != '\0'; ++p) word = word * 16 + static_cast<uint32_t>(*p - '0');
  return word;
}

}  // namespace

Date::Date(unsigned y, unsigned m, unsigned d)
    : year(y < 100 ? WindowYear(y) : y), month(m), day(d) {}

Date::Date(uint32_t bcd) {
  TextParts parts = ReadBcdParts(bcd);
  day = parts.first;
  month = parts.second;
  year = parts.third;
}

Date::Date(const char* text) {
  TextParts parts = ReadTextParts(text);
  year = WindowYear(parts.first);
  month = parts.second;
  day = parts.third;
}

void Date::Init() { Format = MONTH_DAY_YEAR; }

void Date::ToASCII(char* buffer, unsigned size, unsigned format) const {
  if (buffer == nullptr || size == 0) return;
  // Cleared first so that a rejected date or an unlisted format still leaves a valid empty text.
  buffer[0] = '\0';
  if (IsInvalid()) return;
  if (format == 0) format = Format;
  // IsInvalid has already rejected any month outside 1..12, so the name is never the empty
  // fallback here.
  const char* name = GetMonthName(month);
  unsigned yy = year % 100;
  switch (format) {
    case YYMMDD:
      std::snprintf(buffer, size, "%02u%02u%02u", yy, month, day);
      break;
    case YYYYMMDD:
      std::snprintf(buffer, size, "%04u%02u%02u", year, month, day);
      break;
    case MONTH_DAY_YEAR:
      std::snprintf(buffer, size, "%s %u, %04u", name, day, year);
      break;
    case DAY_MONTH_YEAR:
      std::snprintf(buffer, size, "%u %s, %04u", day, name, year);
      break;
    case DD_MM_YY:
      std::snprintf(buffer, size, "%02u/%02u/%02u", day, month, yy);
      break;
    case DDMMYY:
      std::snprintf(buffer, size, "%02u%02u%02u", day, month, yy);
      break;
    case DD_MM_YYYY:
      std::snprintf(buffer, size, "%02u/%02u/%04u", day, month, year);
      break;
    case DD_MM_YYYY_DASH:
      std::snprintf(buffer, size, "%02u-%02u-%04u", day, month, year);
      break;
    case MM_DD_YY:
      std::snprintf(buffer, size, "%02u/%02u/%02u", month, day, yy);
      break;
    case MM_DD_YYYY:
      std::snprintf(buffer, size, "%02u/%02u/%04u", month, day, year);
      break;
    case YEAR_MONTH_DAY:
      std::snprintf(buffer, size, "%04u, %s %u", year, name, day);
      break;
    case YEAR_MONTH:
      std::snprintf(buffer, size, "%04u, %s", year, name);
      break;
    default:
      break;
  }
}

bool Date::IsInvalid() const {
  if (year < kFirstYear || year > kLastYear) return true;
  // A month outside 1..12 gets 0 days from GetMonthDays, so every day fails and the month needs no
  // test of its own: 29/2/2000 passes, 29/2/2001 fails.
  return day < 1 || day > GetMonthDays(year, month);
}

uint32_t Date::GetBinaryRepresentation() const { return ToBcd(day, month, year); }

// Compares year, then month, then day, without validation; the other relations are built from this
// one, so they always agree.
bool Date::operator<(const Date& other) const {
  if (year != other.year) return year < other.year;
  if (month != other.month) return month < other.month;
  return day < other.day;
}

bool Date::operator>(const Date& other) const { return other < *this; }
bool Date::operator<=(const Date& other) const { return !(other < *this); }
bool Date::operator>=(const Date& other) const { return !(*this < other); }

bool Date::operator==(const Date& other) const {
  return year == other.year && month == other.month && day == other.day;
}

void Date::AddDays(unsigned n) {
  // Counted in 64 bits so that a large n cannot wrap the day; whole 400-year cycles (always
  // the same number of days, whatever the month the walk starts from) are skipped first so the
  // month walk stays short.
  uint64_t total = uint64_t{day} + n;
  // Subtracting 1 keeps at least one day after the skip: day 1 plus 146097 gives 146098, so one
  // cycle is skipped, leaving day 1 and 400 years later. A total of exactly 146097 skips nothing
  // and is walked month by month.
  uint64_t cycles = total > kDaysPer400Years ? (total - 1) / kDaysPer400Years : 0;
  total -= cycles * kDaysPer400Years;
  year += static_cast<unsigned>(cycles * 400);
  // Each pass uses up one whole month and moves to the next, rolling December into January of the
  // next year: 30 January plus 5 gives 35, less 31, which is 4 February.
  for (unsigned length = GetMonthDays(year, month); total > length;
       length = GetMonthDays(year, month)) {
    total -= length;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  day = static_cast<unsigned>(total);
}

unsigned Date::GetMonthDays(unsigned y, unsigned m) {
  if (m < 1 || m > 12) return 0;
  return MonthDays[IsLeapYear(y) ? 1 : 0][m - 1];
}

const char* Date::GetMonthName(unsigned m) {
  if (m < 1 || m > 12) return "";
  return MonthNames[m - 1];
}

Time::Time(unsigned h, unsigned m, unsigned s) : hour(h), minute(m), second(s) {}

Time::Time(uint32_t bcd) {
  TextParts parts = ReadBcdParts(bcd);
  second = parts.first;
  minute = parts.second;
  hour = parts.third;
}

Time::Time(const char* text) {
  TextParts parts = ReadTextParts(text);
  hour = parts.first;
  minute = parts.second;
  second = parts.third;
}

void Time::Init() { Format = HH_MM_SS; }

void Time::ToASCII(char* buffer, unsigned size, unsigned format) const {
  if (buffer == nullptr || size == 0) return;
  buffer[0] = '\0';
  if (IsInvalid()) return;
  if (format == 0) format = Format;
  switch (format) {
    case HHMMSS:
      std::snprintf(buffer, size, "%02u%02u%02u", hour, minute, second);
      break;
    case HH_MM:
      std::snprintf(buffer, size, "%02u:%02u", hour, minute);
      break;
    case HHMM:
      std::snprintf(buffer, size, "%02u%02u", hour, minute);
      break;
    default:
      std::snprintf(buffer, size, "%02u:%02u:%02u", hour, minute, second);
      break;
  }
}

// The fields are unsigned, so only the upper bounds need a test.
bool Time::IsInvalid() const { return hour >= 24 || minute >= 60 || second >= 60; }

uint32_t Time::GetBinaryRepresentation() const { return ToBcd(second, minute, hour); }

bool Time::operator<(const Time& other) const {
  if (hour != other.hour) return hour < other.hour;
  if (minute != other.minute) return minute < other.minute;
  return second < other.second;
}

bool Time::operator>(const Time& other) const { return other < *this; }

bool Time::operator==(const Time& other) const {
  return hour == other.hour && minute == other.minute && second == other.second;
}

}  // namespace DateTime

namespace uiDateTime {

DateTime::Date GetDate() {
  // tm_year counts from 1900 and tm_mon from 0, hence the + 1900 and the + 1.
  std::tm now = platform::LocalNow();
  return DateTime::Date(static_cast<unsigned>(now.tm_year + 1900),
                        static_cast<unsigned>(now.tm_mon + 1), static_cast<unsigned>(now.tm_mday));
}

DateTime::Time GetTime() {
  std::tm now = platform::LocalNow();
  return DateTime::Time(static_cast<unsigned>(now.tm_hour), static_cast<unsigned>(now.tm_min),
                        static_cast<unsigned>(now.tm_sec));
}

std::string GetString(const DateTime::Date& date) {
  // Ample for format 3. An invalid date leaves the buffer empty, so the result is an empty string.
  char buffer[512];
  date.ToASCII(buffer, sizeof buffer, DateTime::Date::MONTH_DAY_YEAR);
  return buffer;
}

}  // namespace uiDateTime
