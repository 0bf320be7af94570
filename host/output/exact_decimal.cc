/*
 * Decimal holds a number exactly as an unsigned 128-bit count of digits, a number of decimal
 * places and a sign, and keeps every count below 10^38 so that no step can wrap the integer. Read
 * parses text with a comma or point and an optional exponent, and Of goes through the shortest
 * text of a double. Add aligns the scales before adding, and TaxText forms a product over a
 * quotient and rounds it to two decimals. Each operation returns false rather than overflow.
 */
#include "host/output/exact_decimal.h"

#include <charconv>
#include <cmath>
#include <cctype>

#include "host/host_functions.h"

namespace HostFunctions {

namespace {

using Digits = unsigned __int128;

constexpr unsigned kMostDigits = 38;

constexpr Digits PowerOfTen(unsigned n) {
  Digits power = 1;
  while (n-- > 0) power *= 10;
  return power;
}

// Every number of digits stays below this.
constexpr Digits kTooMany = PowerOfTen(kMostDigits);

bool Times(Digits a, Digits b, Digits& product) {
  // The bound is checked before the multiplication, so the product stays below 10^38 and the
  // 128-bit multiply never wraps.
  if (a != 0 && b > (kTooMany - 1) / a) return false;
  product = a * b;
  return true;
}

bool TimesPowerOfTen(Digits a, unsigned n, Digits& product) {
  // n is bounded so that PowerOfTen cannot overflow; a power reaching 10^38 is then refused by
  // Times.
  return n <= kMostDigits && Times(a, PowerOfTen(n), product);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The exponent after the digits ("e", a sign, digits), added to `exponent`; `i` stands after it.
// Without digits after the "e" there is none, as FromAmount reads it.
bool ReadExponent(std::string_view text, size_t& i, int& exponent) {
  if (i >= text.size() || (text[i] != 'e' && text[i] != 'E')) return true;
  size_t j = i + 1;
  bool negative = false;
  if (j < text.size() && (text[j] == '+' || text[j] == '-')) negative = text[j++] == '-';
  // "1e" or "1e+" leaves i at the 'e' and the exponent unchanged.
  if (j >= text.size() || !IsDigit(text[j])) return true;
  int value = 0;
  for (; j < text.size() && IsDigit(text[j]); ++j) {
    // Stopping just above 1000 keeps the int from overflowing; such exponents then fail the scale
    // checks.
    if (value > 1000) return false;
    value = value * 10 + (text[j] - '0');
  }
  exponent = negative ? -value : value;
  i = j;
  return true;
}

void PutDigits(Digits value, std::string& text) {
  char digits[40];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  while (count > 0) text += digits[--count];
}

}  // namespace

bool Decimal::Read(std::string_view text, Decimal& value) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  Digits digits = 0;
  unsigned decimals = 0;
  bool any = false;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      // A value reaching 10^38 fails the read rather than losing digits.
      if (!Times(digits, 10, digits) || kTooMany - digits <= static_cast<Digits>(c - '0')) {
        return false;
      }
      digits += static_cast<Digits>(c - '0');
      any = true;
      if (point) ++decimals;
    } else if (!point && (c == '.' || c == ',')) {
      point = true;
    } else {
      break;
    }
  }
  // No digits, or only zeros, give zero without reading an exponent, so "-0" becomes positive
  // zero.
  if (!any || digits == 0) {
    value = Decimal();
    return true;
  }
  int exponent = 0;
  if (!ReadExponent(text, i, exponent)) return false;
  // "1.25e1" has digits 125, 2 decimals and exponent 1, so scale 1, that is 12.5; for "3e2" the
  // negative scale multiplies the digits instead, giving 300 at scale 0.
  int scale = static_cast<int>(decimals) - exponent;
  if (scale < 0) {
    if (!TimesPowerOfTen(digits, static_cast<unsigned>(-scale), digits)) return false;
    scale = 0;
  }
  if (scale > static_cast<int>(kMostDigits)) return false;
  value = Decimal(digits, static_cast<unsigned>(scale), negative);
  return true;
}

bool Decimal::Of(double value, Decimal& result) {
  if (!std::isfinite(value)) return false;
  char text[64];
  // to_chars without a format writes the shortest text that reads back to the same double, so 0.1
  // is read as exactly 0.1.
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  return written.ec == std::errc() &&
         Read(std::string_view(text, static_cast<size_t>(written.ptr - text)), result);
}

bool Decimal::Rescaled(unsigned scale, Digits& digits) const {
  // The unsigned difference needs scale to be at least scale_; Add always passes the larger of the
  // two.
  return TimesPowerOfTen(digits_, scale - scale_, digits);
}

bool Decimal::Add(const Decimal& other) {
  const unsigned scale = scale_ > other.scale_ ? scale_ : other.scale_;
  Digits a = 0, b = 0;
  if (!Rescaled(scale, a) || !other.Rescaled(scale, b)) return false;
  if (negative_ == other.negative_) {
    // With equal signs the magnitudes add; otherwise the larger magnitude keeps its sign, and
    // equal magnitudes give positive zero.
    if (kTooMany - a <= b) return false;
    *this = Decimal(a + b, scale, negative_);
  } else if (a >= b) {
    *this = Decimal(a - b, scale, negative_ && a != b);
  } else {
    *this = Decimal(b - a, scale, other.negative_);
  }
  return true;
}

// Zero never becomes negative.
Decimal Decimal::Negated() const { return Decimal(digits_, scale_, !negative_ && digits_ != 0); }

bool Decimal::TaxText(const Decimal& base, const Decimal& factor, const Decimal& rate,
                      const Decimal& kept, const Decimal& of, std::string& text) {
  if (of.IsZero()) return false;
  // In cents the tax is base x factor x rate x kept / of: whole numbers over powers of ten.
  Digits over = 0;
  Digits under = of.digits_;
  if (!Times(base.digits_, factor.digits_, over) || !Times(over, rate.digits_, over) ||
      !Times(over, kept.digits_, over)) {
    return false;
  }
  const unsigned up = of.scale_;
  const unsigned down = base.scale_ + factor.scale_ + rate.scale_ + kept.scale_;
  // The product is over / 10^down and `of` is under / 10^up, so the difference of scales is moved
  // onto whichever side keeps the exponent whole.
  if (up >= down ? !TimesPowerOfTen(over, up - down, over)
                 : !TimesPowerOfTen(under, down - up, under)) {
    return false;
  }
  Digits cents = over / under;
  const Digits rest = over % under;
  // This tests 2 x rest >= under without doubling rest: 250 / 100 gives 2 with rest 50, rounded to
  // 3.
  if (rest >= under - rest) ++cents;  // a half or more goes away from zero
  const bool negative =
      (base.negative_ != factor.negative_) != (rate.negative_ != (kept.negative_ != of.negative_));
  std::string written;
  // A result that rounds to zero gets no sign.
  if (negative && cents != 0) written += '-';
  PutDigits(cents / 100, written);
  written += UseComma ? ',' : '.';
  // The last two digits of cents are the decimals: 1234 is written "12.34" ("12,34" with
  // UseComma), and 5 is written "0.05".
  written += static_cast<char>('0' + static_cast<int>(cents / 10 % 10));
  written += static_cast<char>('0' + static_cast<int>(cents % 10));
  text.swap(written);
  return true;
}

}  // namespace HostFunctions
