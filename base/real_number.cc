/*
 * Fixed-point-style decimal numbers kept in a floating value, each with its own count of decimals,
 * a divisor of ten to that count and a comparison tolerance of a tenth of one unit in the last
 * decimal. With auto-rounding on, construction, assignment, compound operators and parsing all
 * round the value to those decimals. Binary operators carry over the finer precision of their two
 * operands, and division or remainder by zero yields zero. Price, Amount, Quantity and Percentage
 * are numbers with fixed decimals that round themselves, while MaxPrecisionNumber does not round.
 */
#include "base/real_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/constants.h"
#include "base/currency_sign.h"

namespace {

constexpr double Pows[] = {1.0,       10.0,       100.0,       1000.0,       10000.0,      100000.0,
                           1000000.0, 10000000.0, 100000000.0, 1000000000.0, 10000000000.0};

// Scaled values from here on have no fractional part, and a 64-bit integer can hold them.
constexpr double kExactLimit = 9007199254740992.0;  // 2^53

// A fraction this close below one half still rounds away from zero.
constexpr double kHalf = 0.49999999;

constexpr std::size_t kMaxTextLength = 50;

// Decimals of the typed numbers.
constexpr unsigned kPriceDecimals = DECIMALES_PRECIO;
constexpr unsigned kAmountDecimals = DECIMALES_MONTO;
constexpr unsigned kQuantityDecimals = DECIMALES_CANTIDAD;
constexpr unsigned kPercentageDecimals = 2;
constexpr unsigned kMaxPrecisionDecimals = MAXIMA_PRECISION;

// Precisions below 11 come from the table. MAX_PRECISION gets a fixed divisor, kept in a static
// after its first use, and any other precision is computed with pow.
double Pow10(unsigned p) {
  static double MaxPrecPow = 0.0;
  if (p < std::size(Pows)) return Pows[p];
  if (p == real_number<double>::MAX_PRECISION) {
    if (MaxPrecPow == 0.0) MaxPrecPow = 1e100;
    return MaxPrecPow;
  }
  return std::pow(10.0, static_cast<double>(p));
}

// The value in fixed notation with `decimals` decimals and '.' as the point, as printf's
// "%.*f" writes it in the "C" locale.
std::string FixedText(double value, unsigned decimals) {
  // When the text does not fit these 512 bytes, to_chars fails and the result is an empty string.
  char text[512];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed,
                              static_cast<int>(decimals));
  if (result.ec != std::errc()) return std::string();
  return std::string(text, result.ptr);
}

// Checks the characters of a decimal text; counts what from_ascii limits.
bool CheckDecimalText(const char* text, unsigned max_integer_digits, unsigned max_decimals) {
  std::size_t length = std::strlen(text);
  // Texts that are empty or longer than 50 characters are refused before any character is looked
  // at.
  if (length == 0 || length > kMaxTextLength) return false;
  unsigned integer_digits = 0;
  unsigned decimals = 0;
  bool point = false;
  for (std::size_t i = 0; i < length; ++i) {
    char c = text[i];
    // A sign is accepted only as the first character.
    if (c == '+' || c == '-') {
      if (i != 0) return false;
    } else if (c == '.') {
      if (point) return false;
      point = true;
    } else if (c >= '0' && c <= '9') {
      (point ? decimals : integer_digits)++;
      if (max_integer_digits != real_number<double>::UNLIMITED &&
          integer_digits > max_integer_digits) {
        return false;
      }
      if (max_decimals != real_number<double>::UNLIMITED && decimals > max_decimals) return false;
    } else {
      return false;
    }
  }
  // A text with no digit at all, such as "-" or ".", is refused.
  return integer_digits + decimals > 0;
}

}  // namespace

template <typename T>
real_number<T>::real_number() = default;

template <typename T>
real_number<T>::real_number(T value, bool auto_round, unsigned precision)
    : value_(value), auto_round_(auto_round) {
  set_precision(precision);
  if (auto_round_) round();
}

template <typename T>
real_number<T>& real_number<T>::operator=(const real_number& other) {
  value_ = other.value_;
  if (auto_round_) round();
  return *this;
}

template <typename T>
unsigned real_number<T>::precision(unsigned p) {
  if (p != precision_) return set_precision(p);
  return precision_;
}

template <typename T>
unsigned real_number<T>::set_precision(unsigned p) {
  unsigned previous = precision_;
  // Any precision above MAX_PRECISION becomes UNLIMITED, with divisor 1 and tolerance 0. For
  // example, precision 3 gives divisor 1000 and tolerance 0.0001.
  precision_ = p > MAX_PRECISION ? UNLIMITED : p;
  divisor_ = precision_ == UNLIMITED ? T(1) : T(Pow10(precision_));
  tolerance_ = precision_ == UNLIMITED ? T(0) : T(0.1) / divisor_;
  return previous;
}

template <typename T>
real_number<T> real_number<T>::min_value() const {
  // One unit in the last decimal, left unrounded: precision 2 gives 0.01.
  return real_number(T(1) / divisor_, false, UNLIMITED);
}

template <typename T>
T real_number<T>::rounded_value(unsigned p) const {
  if (p == UNLIMITED) return value_;
  // The cached divisor is reused when p is the number's own precision.
  T d = p == precision_ ? divisor_ : T(Pow10(p));
  T x = value_ * d;
  // Out of the exact range of a 64-bit conversion the value stays as it is.
  if (!std::isfinite(x) || std::fabs(x) >= kExactLimit) return value_;
  // The cast truncates toward zero, and f keeps the sign of x. For example, at p = 2 the value
  // 2.345 gives an x such as 234.4999999996, so i = 234 and f is about 0.4999999996, which is at
  // least kHalf; i becomes 235 and the result is 2.35. For -2.345, f is negative, so i becomes
  // -235.
  auto i = static_cast<int64_t>(x);
  T f = x - static_cast<T>(i);
  if (f >= kHalf) {
    ++i;
  } else if (f <= -kHalf) {
    --i;
  }
  return static_cast<T>(i) / d;
}

template <typename T>
void real_number<T>::round() {
  value_ = rounded_value();
}

template <typename T>
void real_number<T>::round(unsigned p) {
  precision(p);
  round();
}

template <typename T>
real_number<T> real_number<T>::rounded(unsigned p) const {
  // The result has UNLIMITED precision, so its constructor's rounding leaves the already rounded
  // value as it is.
  return real_number(rounded_value(p), p != 0, UNLIMITED);
}

template <typename T>
int real_number<T>::Compare(const real_number& a, const real_number& b) {
  // The smaller tolerance of the two decides. For example, at precision 2 against precision 3, t
  // is 0.0001, so 1.0 and 1.00005 compare equal while 1.0 and 1.0002 do not.
  T t = std::min(a.tolerance_, b.tolerance_);
  if (a.value_ > b.value_ + t) return 1;
  if (a.value_ < b.value_ - t) return -1;
  return 0;
}

template <typename T>
real_number<T>::operator bool() const {
  return Compare(*this, real_number()) != 0;
}

template <typename T>
real_number<T> real_number<T>::CreateWithMaxPrecision(const real_number& a, const real_number& b,
                                                      T value) {
  // With equal precisions, the result takes a's rounding flag and is rounded on construction if
  // that flag is set.
  if (a.precision_ == b.precision_) return real_number(value, a.auto_round_, a.precision_);
  real_number result;
  // With different precisions, the finer precision, larger divisor and smaller tolerance are
  // copied field by field, and the value is not rounded here.
  result.precision_ = std::max(a.precision_, b.precision_);
  result.divisor_ = std::max(a.divisor_, b.divisor_);
  result.tolerance_ = std::min(a.tolerance_, b.tolerance_);
  result.value_ = value;
  return result;
}

template <typename T>
real_number<T> operator+(const real_number<T>& a, const real_number<T>& b) {
  return real_number<T>::CreateWithMaxPrecision(a, b, a.value() + b.value());
}

template <typename T>
real_number<T> operator-(const real_number<T>& a, const real_number<T>& b) {
  return real_number<T>::CreateWithMaxPrecision(a, b, a.value() - b.value());
}

template <typename T>
real_number<T> operator*(const real_number<T>& a, const real_number<T>& b) {
  return real_number<T>::CreateWithMaxPrecision(a, b, a.value() * b.value());
}

template <typename T>
real_number<T> operator/(const real_number<T>& a, const real_number<T>& b) {
  // A zero divisor gives a zero quotient instead of an infinity or NaN.
  T quotient = b.value() == T(0) ? T(0) : a.value() / b.value();
  return real_number<T>::CreateWithMaxPrecision(a, b, quotient);
}

template <typename T>
real_number<T> operator%(const real_number<T>& a, const real_number<T>& b) {
  T remainder = b.value() == T(0) ? T(0) : std::fmod(a.value(), b.value());
  return real_number<T>::CreateWithMaxPrecision(a, b, remainder);
}

template <typename T>
real_number<T>& real_number<T>::AssignResult(const real_number& result) {
  // operator= already rounds with the target's flag; a compound operation rounds once more.
  *this = result;
  // operator= copies only the value, so the target keeps its own precision and flag. For example,
  // a precision-2 amount plus a precision-4 number is cut back to two decimals.
  if (auto_round_) round();
  return *this;
}

template <typename T>
real_number<T>& real_number<T>::operator+=(const real_number& other) {
  return AssignResult(*this + other);
}

template <typename T>
real_number<T>& real_number<T>::operator-=(const real_number& other) {
  return AssignResult(*this - other);
}

template <typename T>
real_number<T>& real_number<T>::operator*=(const real_number& other) {
  return AssignResult(*this * other);
}

template <typename T>
real_number<T>& real_number<T>::operator/=(const real_number& other) {
  return AssignResult(*this / other);
}

template <typename T>
real_number<T>& real_number<T>::operator%=(const real_number& other) {
  return AssignResult(*this % other);
}

template <typename T>
real_number<T>& real_number<T>::operator++() {
  // Increment and decrement do not round.
  value_ += T(1);
  return *this;
}

template <typename T>
real_number<T> real_number<T>::operator++(int) {
  real_number previous(*this);
  value_ += T(1);
  return previous;
}

template <typename T>
real_number<T>& real_number<T>::operator--() {
  value_ -= T(1);
  return *this;
}

template <typename T>
real_number<T> real_number<T>::operator--(int) {
  real_number previous(*this);
  value_ -= T(1);
  return previous;
}

template <typename T>
real_number<T> real_number<T>::operator-() const {
  real_number negated(*this);
  negated.value_ = -value_;
  return negated;
}

template <typename T>
real_number<T> real_number<T>::abs() {
  // Changes this number in place and returns a copy of it.
  value_ = std::fabs(value_);
  return *this;
}

template <typename T>
real_number<T>::operator int() const {
  // Converting a value outside int's range is undefined, so the limits are taken first.
  if (std::isnan(value_)) return 0;
  // Values at or beyond int's limits clamp to those limits; values inside them truncate toward
  // zero, so 2.9 gives 2 and -2.9 gives -2.
  if (value_ >= T(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (value_ <= T(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(value_);
}

template <typename T>
int real_number<T>::ascii(char* buffer, unsigned size) const {
  std::string text = ascii();
  if (buffer != nullptr && size > 0) {
    // Copies at most size - 1 characters and always ends them with a NUL, but returns the full
    // length. For example, "12.50" into 4 bytes gives "12." and returns 5.
    std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int>(text.size());
}

template <typename T>
std::string real_number<T>::ascii() const {
  // "%f" writes six decimals.
  return FixedText(static_cast<double>(value_), precision_ == UNLIMITED ? 6 : precision_);
}

template <typename T>
const char* real_number<T>::format() const {
  // The text lives in one buffer per thread, and the next call on the same thread overwrites it.
  thread_local char Format[64];
  if (precision_ == UNLIMITED) {
    std::snprintf(Format, sizeof Format, "%%f");
  } else {
    std::snprintf(Format, sizeof Format, "%%.%uf", precision_);
  }
  return Format;
}

template <typename T>
void real_number<T>::ReplaceDecimalSymbol(char*) const {}

template <typename T>
bool real_number<T>::from_ascii(const char* text, unsigned max_integer_digits) {
  // The number's own precision limits the decimals of the text, so a precision-2 number refuses
  // "1.234".
  if (text == nullptr || !CheckDecimalText(text, max_integer_digits, precision_)) return false;
  // from_chars refuses a leading '+', so that sign is skipped here; a leading '-' is passed on to
  // from_chars.
  const char* begin = text[0] == '+' ? text + 1 : text;
  double parsed = 0.0;
  auto result = std::from_chars(begin, begin + std::strlen(begin), parsed);
  if (result.ec != std::errc()) return false;
  value_ = static_cast<T>(parsed);
  if (auto_round_) round();
  return true;
}

// Only double is instantiated, because the member templates are defined in this file.
template class real_number<double>;

namespace Check {

const real_number<double> INVALID_REAL_VALUE(-1.0, false, real_number<double>::UNLIMITED);

}  // namespace Check
template real_number<double> operator+(const real_number<double>&, const real_number<double>&);
template real_number<double> operator-(const real_number<double>&, const real_number<double>&);
template real_number<double> operator*(const real_number<double>&, const real_number<double>&);
template real_number<double> operator/(const real_number<double>&, const real_number<double>&);
template real_number<double> operator%(const real_number<double>&, const real_number<double>&);

namespace Arithmetic {

namespace {

std::string WithCurrencySign(const Number& number) {
  return std::string(GetCurrencySign()) + " " + number.ascii();
}

}  // namespace

Price::Price(double value) : Number(value, true, kPriceDecimals) {}
// Only the value of other is taken, so the result gets the decimals of its own type and is rounded
// to them.
Price::Price(const Number& other) : Price(other.value()) {}
std::string Price::ToString() const { return WithCurrencySign(*this); }

Amount::Amount(double value) : Number(value, true, kAmountDecimals) {}
Amount::Amount(const Number& other) : Amount(other.value()) {}
std::string Amount::ToString() const { return WithCurrencySign(*this); }

Quantity::Quantity(double value) : Number(value, true, kQuantityDecimals) {}
Quantity::Quantity(const Number& other) : Quantity(other.value()) {}
std::string Quantity::ToString() const { return ascii(); }

Percentage::Percentage(double value) : Number(value, true, kPercentageDecimals) {}
Percentage::Percentage(const Number& other) : Percentage(other.value()) {}
Percentage& Percentage::operator=(const Number& other) {
  // The value is assigned, and the number is rounded again if its flag is set.
  Number::operator=(other);
  return *this;
}
// Always two decimals, whatever precision the number was given since.
std::string Percentage::ToString() const { return FixedText(value(), kPercentageDecimals) + "%"; }

MaxPrecisionNumber::MaxPrecisionNumber(double value)
    : Number(value, false, kMaxPrecisionDecimals) {}
MaxPrecisionNumber::MaxPrecisionNumber(const Number& other) : MaxPrecisionNumber(other.value()) {}

const MaxPrecisionNumber Cero(0.0);
const MaxPrecisionNumber Uno(1.0);
const MaxPrecisionNumber Cien(100.0);
const Amount LimiteMaximoDiario(LIMITE_MAXIMO_DIARIO);
const Amount LimiteMaximoDocumento(LIMITE_MAXIMO_DOCUMENTO);

const char* GetCurrencySign() {
  // An empty preference falls back to the default sign.
  return Preferences::CurrencySign[0] != '\0' ? Preferences::CurrencySign : DEFAULT_CURRENCY_SIGN;
}

}  // namespace Arithmetic
