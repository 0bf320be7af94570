/*
 * Checks real_number<double> and the typed Arithmetic numbers built on it. The tests cover
 * rounding half away from zero, and the values too large or not finite to round. They also cover
 * text with a '.' point whatever the locale, parsing with digit limits, results whose precision
 * comes from the operands, comparison within a tolerance tied to precision, and conversions to
 * int, between types and to labelled text. Each test builds its values directly. Only the locale
 * test holds a NumericLocaleGuard and only the currency-sign test writes
 * Preferences::CurrencySign, clearing it again at its end.
 */
#include "base/real_number.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "base/currency_sign.h"
#include "testing/support/decimal_comma_locale.h"
#include "testing/support/scoped_env.h"
#include "testing/support/scratch_dir.h"

namespace {

using Arithmetic::Amount;
using Arithmetic::MaxPrecisionNumber;
using Arithmetic::Percentage;
using Arithmetic::Price;
using Arithmetic::Quantity;
using Number = real_number<double>;

// Prints through ascii() into a 128-byte buffer; the values these tests print are short enough
// that the text is never cut.
std::string Ascii(const Number& n) {
  char buffer[128];
  n.ascii(buffer, sizeof buffer);
  return buffer;
}

// Amount keeps 2 decimals, Price 4 and Quantity 3, as the expected values show: 1.23455 becomes
// 1.2346 and 0.0005 becomes 0.001.
TEST(RealNumberTest, AmountsRoundHalfAwayFromZero) {
  EXPECT_EQ(Amount(2.675).value(), 2.68);
  EXPECT_EQ(Amount(-2.675).value(), -2.68);
  EXPECT_EQ(Amount(2.6749).value(), 2.67);
  EXPECT_EQ(Amount(0.005).value(), 0.01);
  EXPECT_EQ(Amount(1.004).value(), 1.0);
  // Stored a hair below the half, these scale to x.4999999999999: still halves.
  EXPECT_EQ(Amount(1.005).value(), 1.01);
  // The halfway rule is symmetric about zero: -1.005 gives -1.01, where rounding toward +infinity
  // would give -1.00.
  EXPECT_EQ(Amount(-1.005).value(), -1.01);
  // 0.285 and 1.015 are also held a little below the half in binary, and both still round up, so
  // the scaled value is judged against the half with an allowance for a double's error.
  EXPECT_EQ(Amount(0.285).value(), 0.29);
  EXPECT_EQ(Amount(-0.285).value(), -0.29);
  EXPECT_EQ(Amount(1.015).value(), 1.02);
  // A fraction short of the half by more than a double's error is not one.
  EXPECT_EQ(Amount(1.0049999).value(), 1.0);
  EXPECT_EQ(Amount(-1.0049999).value(), -1.0);
  EXPECT_EQ(Price(1.23455).value(), 1.2346);
  EXPECT_EQ(Quantity(0.0005).value(), 0.001);
  EXPECT_EQ(MaxPrecisionNumber(1.123456789).value(), 1.123456789);  // not rounded
}

// Once a value scaled by the precision reaches 2^53, a double has no fractional bits left, so it
// is returned unchanged; infinity and NaN pass through as well.
TEST(RealNumberTest, RoundingLeavesOutOfRangeValuesAlone) {
  const double huge = 1e300;
  EXPECT_EQ(Amount(huge).value(), huge);
  EXPECT_EQ(Amount(-huge).value(), -huge);
  const double big = 9007199254740992.0 / 100.0;  // 2^53 once scaled to 2 decimals
  EXPECT_EQ(Amount(big).value(), big);
  // 90071992547409.915 times 100 stays below 2^53, so it is still rounded and its third decimal
  // lifts it to .92.
  EXPECT_EQ(Amount(90071992547409.915).value(), 90071992547409.92);  // just below
  EXPECT_TRUE(std::isinf(Amount(std::numeric_limits<double>::infinity()).value()));
  EXPECT_TRUE(std::isnan(Amount(std::nan("")).value()));
  // rounded_value(2) obeys the same limit and returns 1e200 itself.
  EXPECT_EQ(Number(1e200, false, 2).rounded_value(2), 1e200);
}

// Any precision above 100 becomes UNLIMITED: divisor 1, tolerance 0, "%f" text with six decimals,
// and no rounding. At exactly 100 the precision is kept, with divisor 1e100.
TEST(RealNumberTest, UnlimitedPrecision) {
  Number n(1.5, false, 200);
  EXPECT_EQ(n.precision(), Number::UNLIMITED);
  EXPECT_EQ(n.precision_divisor(), 1.0);
  EXPECT_EQ(n.tolerance(), 0.0);
  EXPECT_EQ(Ascii(n), "1.500000");
  EXPECT_EQ(n.rounded_value(Number::UNLIMITED), 1.5);
  EXPECT_STREQ(n.format(), "%f");
  EXPECT_EQ(Number(2.0, false, 100).precision(), 100u);
  EXPECT_EQ(Number(2.0, false, 100).precision_divisor(), 1e100);
  EXPECT_EQ(Number(2.0, false, 101).precision(), Number::UNLIMITED);
}

// ascii() and format() round only the printed text, while value() keeps every digit. -0.5 at no
// decimals prints "-0", keeping the sign.
TEST(RealNumberTest, TextIsRoundedButTheValueStays) {
  Number pi(3.14159, false, 2);
  EXPECT_EQ(Ascii(pi), "3.14");
  EXPECT_EQ(pi.value(), 3.14159);
  EXPECT_STREQ(pi.format(), "%.2f");
  EXPECT_EQ(Ascii(Number(-0.5, false, 0)), "-0");
  EXPECT_EQ(Ascii(Number(12.0, false, 3)), "12.000");
}

// Like snprintf, ascii() fills at most size-1 characters plus a NUL and returns the length the
// whole text needed. Here that is 7 for "123.456" against a 4-byte buffer, so a caller can detect
// a cut.
TEST(RealNumberTest, AsciiCutsToTheBufferAndReportsTheWholeLength) {
  char buffer[4];
  EXPECT_EQ(Number(123.456, false, 3).ascii(buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "123");
}

TEST(RealNumberTest, TextIgnoresTheUserLocale) {
  testsupport::ScratchDir scratch;
  testsupport::NumericLocaleGuard guard;
  // Switches the numeric locale to one whose decimal point is a comma when one can be found;
  // printing and parsing must still use '.'.
  const char* chosen = testsupport::ChooseDecimalCommaLocale(scratch);
  if (chosen == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma (install the locales package)";
  }
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  Number n(0.0, false, 2);
  EXPECT_EQ(Ascii(Number(1234.5, false, 2)), "1234.50");
  EXPECT_TRUE(n.from_ascii("12.34"));
  EXPECT_EQ(n.value(), 12.34);
}

// A zero divisor gives 0 rather than infinity or NaN, for both / and %; 10 % 4 is the remainder 2.
TEST(RealNumberTest, DivisionAndRemainderByZeroGiveZero) {
  EXPECT_EQ((Amount(10) / Amount(0)).value(), 0.0);
  EXPECT_EQ((Amount(10) % Amount(0)).value(), 0.0);
  EXPECT_EQ((Amount(10) / Amount(4)).value(), 2.5);
  EXPECT_EQ((Amount(10) % Amount(4)).value(), 2.0);
}

// A mixed result takes the finer precision (4, from the Price) with tolerance 0.00001 and does not
// round itself. Two Amounts keep 2 decimals and auto_round. An UNLIMITED operand makes the result
// unlimited with tolerance 0.
TEST(RealNumberTest, MixedPrecisionResults) {
  Number sum = Amount(1.25) + Price(1.0001);
  EXPECT_EQ(sum.precision(), 4u);
  EXPECT_DOUBLE_EQ(sum.tolerance(), 0.00001);
  EXPECT_FALSE(sum.auto_round());
  Number same = Amount(1.25) * Amount(1.01);
  EXPECT_EQ(same.precision(), 2u);
  EXPECT_TRUE(same.auto_round());
  EXPECT_EQ(same.value(), 1.26);  // 1.2625 rounded
  Number unlimited = Amount(1.0) - Number(0.125, false, Number::UNLIMITED);
  EXPECT_EQ(unlimited.precision(), Number::UNLIMITED);
  EXPECT_EQ(unlimited.tolerance(), 0.0);
  EXPECT_EQ(unlimited.value(), 0.875);
}

// At precision 2 the tolerance is 0.001, so 1.0009 equals 1.0 while 1.0011 is greater. Across two
// precisions the finer one decides, and 0.0009 exceeds 0.00001. The bool test uses no tolerance:
// 1e-9 is true.
TEST(RealNumberTest, ComparisonWithinTolerance) {
  EXPECT_TRUE(Number(1.0009, false, 2) == Number(1.0, false, 2));
  EXPECT_FALSE(Number(1.0011, false, 2) == Number(1.0, false, 2));
  EXPECT_TRUE(Number(1.0011, false, 2) > Number(1.0, false, 2));
  EXPECT_TRUE(Number(1.0, false, 2) < Number(1.0011, false, 2));
  EXPECT_TRUE(Number(1.0009, false, 2) <= Number(1.0, false, 2));
  EXPECT_TRUE(Number(1.0009, false, 2) >= Number(1.0, false, 2));
  EXPECT_TRUE(Number(1.0009, false, 2) != Number(1.0, false, 4));  // the finer tolerance
  EXPECT_EQ(Number::Compare(Amount(2), Amount(1)), 1);
  EXPECT_EQ(Number::Compare(Amount(1), Amount(2)), -1);
  EXPECT_TRUE(static_cast<bool>(Number(1e-9, false, 2)));
  EXPECT_FALSE(static_cast<bool>(Amount(0)));
}

// Assigning into an existing number keeps the target's precision and rounds the incoming value to
// it, so 2.34567 becomes 2.35. Copy-construction instead takes the source's precision and value.
TEST(RealNumberTest, AssignmentCopiesTheValueOnly) {
  Amount amount(1.0);
  Number fine(2.34567, false, 5);
  amount = fine;
  EXPECT_EQ(amount.precision(), 2u);
  EXPECT_EQ(amount.value(), 2.35);
  Number target(0.0, false, 5);
  target = Amount(3.0);
  EXPECT_EQ(target.precision(), 5u);
  Number copy(fine);
  EXPECT_EQ(copy.precision(), 5u);
  EXPECT_EQ(copy.value(), 2.34567);
}

// total stays at 2 decimals and rounds after every step: 1.2345 → 1.23, ×2 = 2.46, −0.46 = 2.0, ÷3
// = 0.666… → 0.67. Then 0.67 % 0.5 ≈ 0.17, checked with EXPECT_NEAR because the remainder carries
// binary error.
TEST(RealNumberTest, CompoundOperatorsKeepTheTarget) {
  Amount total(0.0);
  total += Price(1.2345);
  EXPECT_EQ(total.precision(), 2u);
  EXPECT_EQ(total.value(), 1.23);
  total *= Amount(2);
  EXPECT_EQ(total.value(), 2.46);
  total -= Amount(0.46);
  EXPECT_EQ(total.value(), 2.0);
  total /= Amount(3);
  EXPECT_EQ(total.value(), 0.67);
  total %= Amount(0.5);
  EXPECT_NEAR(total.value(), 0.17, 1e-12);
}

// Increments and decrements step by exactly 1 and return the new or old value as built-ins do;
// precision 2 without auto_round keeps 1.125 unrounded. abs() changes the number itself as well as
// returning it, and int conversion truncates toward zero.
TEST(RealNumberTest, IncrementNegateAbs) {
  Amount a(1.5);
  EXPECT_EQ((++a).value(), 2.5);
  EXPECT_EQ((a++).value(), 2.5);
  EXPECT_EQ(a.value(), 3.5);
  EXPECT_EQ((a--).value(), 3.5);
  EXPECT_EQ((--a).value(), 1.5);
  Number half(0.125, false, 2);
  ++half;
  EXPECT_EQ(half.value(), 1.125);  // no rounding
  EXPECT_EQ((-Amount(2.5)).value(), -2.5);
  Amount negative(-4.25);
  EXPECT_EQ(negative.abs().value(), 4.25);
  EXPECT_EQ(negative.value(), 4.25);
  EXPECT_EQ(static_cast<int>(Amount(-2.99)), -2);
  EXPECT_EQ(static_cast<double>(Amount(2.5)), 2.5);
}

// int conversion saturates. Values past int's range and infinity give INT_MAX or INT_MIN, NaN
// gives 0, and values in range truncate, so 2147483646.5 gives 2147483646.
TEST(RealNumberTest, IntConversionStopsAtTheLimitsOfInt) {
  const int top = std::numeric_limits<int>::max();
  const int bottom = std::numeric_limits<int>::min();
  EXPECT_EQ(static_cast<int>(Number(3e9, false, 2)), top);
  EXPECT_EQ(static_cast<int>(Number(-3e9, false, 2)), bottom);
  EXPECT_EQ(static_cast<int>(Number(2147483647.9, false, Number::UNLIMITED)), top);
  EXPECT_EQ(static_cast<int>(Number(-2147483648.9, false, Number::UNLIMITED)), bottom);
  EXPECT_EQ(static_cast<int>(Number(std::numeric_limits<double>::infinity(), false, 2)), top);
  EXPECT_EQ(static_cast<int>(Number(std::nan(""), false, 2)), 0);
  EXPECT_EQ(static_cast<int>(Number(2147483646.5, false, Number::UNLIMITED)), 2147483646);
}

// precision(p) returns the old precision and changes only the setting, so the value stays
// unrounded until rounded_value() or round(). set_precision above 100 turns to UNLIMITED.
// min_value() is one unit of the last decimal, 0.01 for an Amount, returned as an unlimited
// number.
TEST(RealNumberTest, PrecisionChanges) {
  Number n(1.23456, false, 5);
  EXPECT_EQ(n.precision(2), 5u);
  EXPECT_EQ(n.precision(), 2u);
  EXPECT_EQ(n.value(), 1.23456);  // not rounded
  EXPECT_EQ(n.rounded_value(), 1.23);
  EXPECT_EQ(n.rounded_value(3), 1.235);
  EXPECT_EQ(n.set_precision(300), 2u);
  EXPECT_EQ(n.precision(), Number::UNLIMITED);
  n.round(1);
  EXPECT_EQ(n.precision(), 1u);
  EXPECT_EQ(n.value(), 1.2);
  Number step = Amount(0).min_value();
  EXPECT_EQ(step.value(), 0.01);
  EXPECT_EQ(step.precision(), Number::UNLIMITED);
  Number r = Number(2.675, false, Number::UNLIMITED).rounded(2);
  EXPECT_EQ(r.value(), 2.68);
  EXPECT_EQ(r.precision(), Number::UNLIMITED);
  EXPECT_TRUE(r.auto_round());
  EXPECT_FALSE(Number(2.5, true, 4).rounded(0).auto_round());
}

// from_ascii takes an optional sign, digits and at most one '.', with no more decimals than the
// precision allows, so "12.345" fails at 2. Exponents and spaces fail, as does a lone sign or '.',
// while ".5" and "5." pass. On failure the old value stays.
TEST(RealNumberTest, FromAscii) {
  Number n(7.0, false, 2);
  const struct {
    const char* text;
    // Limit on digits before the point: 2 refuses "123" but takes "12", and UNLIMITED lifts the
    // limit.
    unsigned max_integer_digits;
    bool ok;
  } cases[] = {
      {"-12.34", Number::UNLIMITED, true},
      {"+1.5", Number::UNLIMITED, true},
      {"12.345", Number::UNLIMITED, false},
      {"1 2", Number::UNLIMITED, false},
      {"123", 2, false},
      {"12", 2, true},
      {"", Number::UNLIMITED, false},
      {"1.2.3", Number::UNLIMITED, false},
      {"1-2", Number::UNLIMITED, false},
      {"1e5", Number::UNLIMITED, false},
      {"-", Number::UNLIMITED, false},
      {".", Number::UNLIMITED, false},
      {".5", Number::UNLIMITED, true},
      {"5.", Number::UNLIMITED, true},
  };
  for (const auto& c : cases) {
    Number parsed(7.0, false, 2);
    EXPECT_EQ(parsed.from_ascii(c.text, c.max_integer_digits), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(parsed.value(), 7.0) << c.text;
    }
  }
  // Fifty-one integer digits are refused here, while fifty are taken by the unlimited number
  // below.
  EXPECT_FALSE(n.from_ascii(std::string(51, '1').c_str()));
  Number wide(0.0, false, Number::UNLIMITED);
  EXPECT_TRUE(wide.from_ascii(std::string(50, '1').c_str()));
  EXPECT_TRUE(n.from_ascii("-12.34"));
  EXPECT_EQ(n.value(), -12.34);
  Quantity q;
  EXPECT_TRUE(q.from_ascii("1.5"));
  EXPECT_EQ(q.value(), 1.5);
}

// ToString adds a label per type: '%' after a Percentage, and a currency sign and a space before
// an Amount or Price. An empty Preferences::CurrencySign makes GetCurrencySign fall back to "$". A
// Percentage prints two decimals even after precision(3).
TEST(RealNumberTest, TypedTexts) {
  Preferences::CurrencySign[0] = '\0';
  EXPECT_EQ(Percentage(12.5).ToString(), "12.50%");
  Percentage finer(12.5);
  finer.precision(3);
  EXPECT_EQ(finer.ToString(), "12.50%");
  EXPECT_EQ(Amount(12.5).ToString(), "$ 12.50");
  EXPECT_EQ(Price(3.14159).ToString(), "$ 3.1416");
  EXPECT_EQ(Quantity(2).ToString(), "2.000");
  std::strcpy(Preferences::CurrencySign, "B/.");
  EXPECT_STREQ(Arithmetic::GetCurrencySign(), "B/.");
  EXPECT_EQ(Amount(1).ToString(), "B/. 1.00");
  Preferences::CurrencySign[0] = '\0';
  EXPECT_STREQ(Arithmetic::GetCurrencySign(), "$");
}

// Assigning into a typed number rounds to the type's precision: 12.345 at precision 5 becomes a
// Percentage of 12.35 at precision 2, and Price 1.2345 becomes Amount 1.23. The named constants'
// values, and Cien's precision of 8, are pinned here.
TEST(RealNumberTest, TypedConversionsAndConstants) {
  Percentage p;
  p = Number(12.345, false, 5);
  EXPECT_EQ(p.value(), 12.35);
  EXPECT_EQ(p.precision(), 2u);
  Amount from_price = Price(1.2345);
  EXPECT_EQ(from_price.value(), 1.23);
  EXPECT_EQ(Arithmetic::Cero.value(), 0.0);
  EXPECT_EQ(Arithmetic::Uno.value(), 1.0);
  EXPECT_EQ(Arithmetic::Cien.value(), 100.0);
  EXPECT_EQ(Arithmetic::Cien.precision(), 8u);
  EXPECT_EQ(Arithmetic::LimiteMaximoDiario.value(), 999999999.99);
  EXPECT_EQ(Arithmetic::LimiteMaximoDocumento.value(), 999999999.99);
}

}  // namespace
