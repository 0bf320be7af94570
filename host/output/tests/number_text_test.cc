// The facade's number texts against the C library's: every amount, unit price and rate the
// writers format must read exactly as "%.*f" writes it (ties to even, the minus of a negative
// zero kept by the format and dropped by the amounts), and every amount text they read must give
// the double that strtod gives.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/host_functions.h"
#include "host/output/facade_internal.h"

namespace {

namespace hf = HostFunctions;

// Reference text: the C library's fixed format at the given decimals. 512 bytes hold the longest
// case here, -DBL_MAX at four decimals: a sign, 309 digits, a point and four decimals make 315
// characters plus the terminator.
std::string Printf(double value, int decimals) {
  char text[512];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// What ToAmount and ToUnitPrice are defined as.
std::string Expected(double value, int decimals, bool comma) {
  // The minus that "%.*f" keeps for a result that rounds to zero is left to CheckNegativeZero. For
  // example, -0.004 at two decimals prints "-0.00", while the amounts read "0.00".
  std::string out = hf::CheckNegativeZero(Printf(value, decimals));
  if (comma) {
    // Fixed output has at most one point, so replacing the first one is enough; a text with no
    // decimals has none and stays as it is.
    size_t at = out.find('.');
    if (at != std::string::npos) out[at] = ',';
  }
  return out;
}

// Values around every rounding edge the writers meet, and the sums and products they compute.
std::vector<double> Values() {
  // The list holds decimal ties that are not exact in binary (0.005, 1.005, 2.675) and exact
  // binary halves that test ties to even. For example, 2.5 at no decimals gives "2" and 0.125 at
  // two gives "0.12". It also holds huge values, subnormals, both infinities and a NaN, whose
  // texts FixedText must match character for character.
  std::vector<double> v = {0.0,
                           -0.0,
                           0.004,
                           -0.004,
                           0.005,
                           -0.005,
                           0.0049999999999,
                           -0.0050000000001,
                           0.00005,
                           -0.00005,
                           1.005,
                           -1.005,
                           2.675,
                           0.285,
                           0.125,
                           0.375,
                           -0.625,
                           0.5,
                           1.5,
                           2.5,
                           -2.5,
                           1234.5,
                           1e13,
                           4503599627370496.0 / 100,
                           4503599627370496.0 / 10000,
                           4503599627370496.0,
                           9007199254740993.0,
                           1e15,
                           1e16,
                           1e20,
                           -1e20,
                           1e300,
                           DBL_MAX,
                           -DBL_MAX,
                           DBL_MIN,
                           -DBL_MIN,
                           DBL_TRUE_MIN,
                           -DBL_TRUE_MIN,
                           HUGE_VAL,
                           -HUGE_VAL,
                           std::nan("")};
  // For each limit, four doubles stepping toward zero (with their negatives) and four stepping
  // away are added. Each loop pushes the limit itself, and the duplicates are harmless. The
  // counter i is a double declared with x.
  for (double limit : {4503599627370496.0, 4503599627370496.0 / 100, 4503599627370496.0 / 1e4}) {
    for (double x = limit, i = 0; i < 4; ++i) {
      v.push_back(x);
      v.push_back(-x);
      x = std::nextafter(x, 0.0);
    }
    for (double x = limit, i = 0; i < 4; ++i) {
      v.push_back(x);
      x = std::nextafter(x, HUGE_VAL);
    }
  }
  // Halves of the last digit, and the doubles next to them.
  for (int k = -20000; k <= 20000; k += 1) {
    for (double scale : {200.0, 20000.0, 2.0}) {
      double x = k / scale;
      v.push_back(x);
      v.push_back(std::nextafter(x, HUGE_VAL));
      v.push_back(std::nextafter(x, -HUGE_VAL));
    }
  }
  // A fixed seed makes every run draw the same values, so a failure repeats.
  std::mt19937_64 random(20080105);
  // The draws mimic the writers' inputs: amounts up to a million to the cent, quantities of 0.001
  // to 999.999, the listed tax rates, and a discount ratio that is 0 for every third i and
  // otherwise below one half.
  std::uniform_int_distribution<int64_t> cents(-100000000, 100000000);
  std::uniform_int_distribution<int> thousandths(1, 999999);
  std::uniform_real_distribution<double> unit(0, 1);
  const double rates[] = {0, 5, 7, 10, 15, 7.5};
  for (int i = 0; i < 10000; ++i) {
    const double amount = static_cast<double>(cents(random)) / 100;
    const double other = static_cast<double>(cents(random)) / 100;
    const double quantity = thousandths(random) / 1000.0;
    const double rate = rates[i % 6];
    const double ratio = i % 3 == 0 ? 0 : unit(random) / 2;
    v.push_back(amount + other);
    v.push_back(amount * (1 - ratio));
    v.push_back(amount * quantity * rate / 100 * (1 - ratio));
    v.push_back(amount * rate / 100);
    // Any magnitude, any bits.
    v.push_back(std::ldexp(unit(random), static_cast<int>(random() % 120) - 60) *
                (i % 2 ? 1 : -1));
    // Raw bit patterns reach NaNs, infinities, subnormals and any exponent; memcpy reinterprets
    // the bits without aliasing a pointer.
    uint64_t bits = random();
    double raw = 0;
    static_assert(sizeof raw == sizeof bits);
    std::memcpy(&raw, &bits, sizeof raw);
    v.push_back(raw);
  }
  return v;
}

// FixedText reports the length it wrote, and the test builds the string from that length instead
// of relying on a terminator. The hexfloat message names the exact double that failed.
TEST(NumberTextTest, FixedTextIsPrintfs) {
  for (double value : Values()) {
    for (int decimals : {0, 2, 3, 4}) {
      char text[512];
      size_t length = hf::FixedText(value, decimals, text, sizeof text);
      ASSERT_EQ(std::string(text, length), Printf(value, decimals))
          << "%." << decimals << "f of " << std::hexfloat << value;
    }
  }
}

// SetUseComma is global state. It is put back to a point so that later tests format with one.
TEST(NumberTextTest, AmountsAndUnitPricesAreThoseOfPrintf) {
  for (bool comma : {false, true}) {
    hf::SetUseComma(comma);
    for (double value : Values()) {
      ASSERT_EQ(hf::ToAmount(value), Expected(value, 2, comma)) << std::hexfloat << value;
      ASSERT_EQ(hf::ToUnitPrice(value), Expected(value, 4, comma)) << std::hexfloat << value;
    }
  }
  hf::SetUseComma(false);
}

// A decimal text as strtod reads it, once the first comma is a point.
double Strtod(std::string text) {
  // Only the first comma becomes a point. A text like "12.34,5" becomes "12.34.5", and strtod
  // stops at the second point and reads 12.34.
  size_t comma = text.find(',');
  if (comma != std::string::npos) text[comma] = '.';
  return std::strtod(text.c_str(), nullptr);
}

// The fixed texts cover leading blanks, trailing junk, a bare point, exponents, both separators,
// and digit runs longer than a double holds, where strtod's correct rounding decides the result.
TEST(NumberTextTest, AmountTextsReadAsStrtodReadsThem) {
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "-0.00",
                                    "0,50",
                                    "12,5",
                                    " 7.25",
                                    "\t-3.5x",
                                    "+1.",
                                    ".5",
                                    "-.5",
                                    "1.5e2",
                                    "1,5E-2",
                                    "9007199254740993",
                                    "9007199254740993.5",
                                    "900719925474099.35",
                                    "0.1000000000000000055511151231257827",
                                    "123456789012345678901234567890",
                                    "0.000000000000000000000000000001",
                                    "00000000000000000000000000000012.5",
                                    "4503599627370497.5",
                                    "1.2345678901234567890123"};
  std::mt19937_64 random(5012008);
  const char* const signs[] = {"", "-", "+", " ", " -"};
  // The five signs cycle through the texts. Each text gets 0 to 16 whole digits and 0 to 7
  // fraction digits; a separator comes whenever there is a fraction and on every seventh text, a
  // comma on every fourth, an exponent of -20 to 19 on every eleventh and a trailing ",5" on every
  // thirteenth. A plain sign with no digits yields an empty or sign-only text, which strtod reads
  // as zero.
  for (int i = 0; i < 100000; ++i) {
    std::string text = signs[i % 5];
    unsigned whole = static_cast<unsigned>(random() % 17);
    unsigned fraction = static_cast<unsigned>(random() % 8);
    for (unsigned d = 0; d < whole; ++d) text += static_cast<char>('0' + random() % 10);
    if (fraction > 0 || i % 7 == 0) text += i % 4 == 0 ? ',' : '.';
    for (unsigned d = 0; d < fraction; ++d) text += static_cast<char>('0' + random() % 10);
    if (i % 11 == 0) text += "e" + std::to_string(static_cast<int>(random() % 40) - 20);
    if (i % 13 == 0) text += ",5";
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const double read = hf::FromAmount(text);
    const double expected = Strtod(text);
    // == counts 0 and -0 as equal, so signbit is compared too; "-0" and "-0.00" must read as a
    // negative zero, as strtod gives them.
    ASSERT_TRUE(read == expected && std::signbit(read) == std::signbit(expected))
        << '"' << text << "\" read as " << read << ", strtod " << expected;
  }
}

}  // namespace
