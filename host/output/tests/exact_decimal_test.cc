// Exact decimals: the texts read as FromAmount reads them, and the tax worked from them.
#include "host/output/exact_decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "host/host_functions.h"

namespace {

namespace hf = HostFunctions;
using hf::Decimal;

// Every text handed to it must read; a text that does not is reported, with the text, as a failure
// of the test that used it.
Decimal Read(const std::string& text) {
  Decimal value;
  EXPECT_TRUE(Decimal::Read(text, value)) << text;
  return value;
}

// The tax text of base x factor x rate / 100 x kept / of, or "none".
std::string Tax(const std::string& base, const std::string& factor, const std::string& rate,
                const std::string& kept = "1", const std::string& of = "1") {
  // TaxText leaves the text as it was when it returns false, so "none" comes back for a product
  // that does not fit or for a zero `of`.
  std::string text = "none";
  Decimal::TaxText(Read(base), Read(factor), Read(rate), Read(kept), Read(of), text);
  return text;
}

// The amounts are texts so that each one goes through Decimal::Read, as the tape's texts do.
struct TaxCase {
  const char* name;
  std::string base, factor, rate, kept, of;
  const char* tax;
};

// gtest uses this overload for TaxCase values, so a failing case shows its name rather than its
// bytes.
void PrintTo(const TaxCase& c, std::ostream* os) { *os << c.name; }

class DecimalTaxTest : public ::testing::TestWithParam<TaxCase> {};

TEST_P(DecimalTaxTest, Rounds) {
  const TaxCase& c = GetParam();
  EXPECT_EQ(Tax(c.base, c.factor, c.rate, c.kept, c.of), c.tax);
}

// Traced: 1.25 x 2.000 x 7.00 / 100 = 0.175, a half cent exactly, gives 0.18. 1.25 x 15 / 100 x 20
// / 30 = 0.125 gives 0.13. "2e" reads as 2, so 2 x 50 / 100 gives 1.00. 10^20 x 10^20 has 41
// digits, more than 38.
const TaxCase kTaxes[] = {
    {"AHalfCentGoesUp", "1.25", "2.000", "7.00", "1", "1", "0.18"},
    {"AHalfCentOfANegativeGoesDown", "-3.10", "1", "5.00", "1", "1", "-0.16"},
    {"JustBelowAHalf", "0.499", "1", "1.00", "1", "1", "0.00"},
    {"AHalf", "0.5", "1", "1.00", "1", "1", "0.01"},
    {"NoMinusForNothing", "-0.04", "1", "7.00", "1", "1", "0.00"},
    {"NegativeFactors", "-1.25", "-2.000", "7.00", "1", "1", "0.18"},
    {"AFractionKept", "1.25", "1", "15.00", "20.00", "30.00", "0.13"},
    {"AFractionOfOtherScales", "1.25", "1", "15.00", "2", "3.000", "0.13"},
    {"ANegativeShare", "10.00", "1", "7.00", "-1", "2", "-0.35"},
    {"Millions", "1234567.89", "1000.000", "7.00", "1", "1", "86419752.30"},
    // The texts as FromAmount reads them.
    {"ACommaForThePoint", "12,50", "1", "100", "1", "1", "12.50"},
    {"BlanksAndSigns", "  +0.10", "-1", "50", "1", "1", "-0.05"},
    {"AnExponent", "1e1", "1", "7", "1", "1", "0.70"},
    {"ANegativeExponent", "15E-2", "1", "100", "1", "1", "0.15"},
    {"AnEWithoutDigitsIsNoExponent", "2e", "1", "50", "1", "1", "1.00"},
    {"TheLeadingNumberOnly", "3.5x7", "1", "10", "1", "1", "0.35"},
    {"NoNumberIsZero", "abc", "1", "7", "1", "1", "0.00"},
    {"AnEmptyTextIsZero", "", "1", "7", "1", "1", "0.00"},
    // A product beyond 38 digits has no Decimal: the caller works with doubles.
    {"TooLarge", "100000000000000000000", "100000000000000000000", "7", "1", "1", "none"},
    {"NothingSold", "1.00", "1", "7", "1", "0", "none"},
};

// Each case runs under its own name, so the names must be distinct and usable as test names.
INSTANTIATE_TEST_SUITE_P(Cases, DecimalTaxTest, ::testing::ValuesIn(kTaxes),
                         [](const ::testing::TestParamInfo<TaxCase>& p) {
                           return std::string(p.param.name);
                         });

// Thirty-nine nines and thirty-nine decimals both pass the limit, and 1e38 needs 39 digits. A zero
// reads whatever its exponent.
TEST(DecimalTest, ReadsThirtyEightDigitsAndNoMore) {
  Decimal value;
  EXPECT_TRUE(Decimal::Read(std::string(38, '9'), value));
  EXPECT_FALSE(Decimal::Read(std::string(39, '9'), value));
  EXPECT_FALSE(Decimal::Read("0." + std::string(38, '0') + "1", value));
  EXPECT_FALSE(Decimal::Read("1e38", value));
  EXPECT_TRUE(Decimal::Read("0e999", value));
  EXPECT_TRUE(value.IsZero());
}

// 30.00 + (-10.5) = 19.50, shown through TaxText with factor 1 and rate 100. Adding -19.500 then
// cancels it across scales 2 and 3. Thirty-eight nines plus 1 needs 39 digits and fails; minus 1
// fits.
TEST(DecimalTest, AddsAcrossScalesAndSigns) {
  Decimal sum = Read("30.00");
  ASSERT_TRUE(sum.Add(Read("-10.5")));
  std::string text;
  ASSERT_TRUE(Decimal::TaxText(sum, Decimal(1), Read("100"), Decimal(1), Decimal(1), text));
  EXPECT_EQ(text, "19.50");
  ASSERT_TRUE(sum.Add(Read("-19.500")));
  EXPECT_TRUE(sum.IsZero());
  Decimal most = Read(std::string(38, '9'));
  EXPECT_FALSE(most.Add(Decimal(1)));
  EXPECT_TRUE(most.Add(Decimal(1).Negated()));
}

// 0.1 becomes the decimal 0.1, so 0.1 x 0.05 x 100 / 100 = 0.005 rounds up to 0.01. An infinity or
// a NaN has no decimal.
TEST(DecimalTest, ADoubleIsTheShortestDecimalThatReadsBackAsIt) {
  Decimal value;
  ASSERT_TRUE(Decimal::Of(0.1, value));
  std::string text;
  // 0.1 x 0.05 x 100 / 100: half a cent exactly.
  ASSERT_TRUE(Decimal::TaxText(value, Read("0.05"), Read("100"), Decimal(1), Decimal(1), text));
  EXPECT_EQ(text, "0.01");
  EXPECT_FALSE(Decimal::Of(std::numeric_limits<double>::infinity(), value));
  EXPECT_FALSE(Decimal::Of(std::nan(""), value));
}

// UseComma is global, so it is set back to false after the check. 1.25 x 2 x 7 / 100 = 0.175 gives
// 0,18.
TEST(DecimalTest, TheTaxTakesADecimalCommaUnderUseComma) {
  hf::SetUseComma(true);
  EXPECT_EQ(Tax("1.25", "2", "7"), "0,18");
  hf::SetUseComma(false);
}

}  // namespace
