// Decimal numbers with a fixed number of decimals: money, prices, quantities, percentages.
//
// A real_number carries a double with its precision (decimals; UNLIMITED for none), an
// auto-round flag and a comparison tolerance of a tenth of the last decimal place. Rounding is
// half away from zero, and a fraction short of one half by no more than 0.00000001 (the error
// of a binary double) counts as a half, so 2.675 rounds to 2.68. Values whose scaled magnitude
// reaches 2^53, and values that are not finite, are left unchanged by rounding.
//
// Text forms always use '.' as the decimal point, whatever the user's locale; the process
// locale is never changed.
//
// Instantiated for double only.
#pragma once

#include <string>

#include "base/constants.h"  // Check::INVALID_REAL_VALUE is a real_number

template <typename T>
class real_number {
 public:
  static constexpr unsigned UNLIMITED = 0xFFFFFFFFu;
  // Any requested precision above this becomes UNLIMITED.
  static constexpr unsigned MAX_PRECISION = 100;

  // 0 with unlimited precision and no auto-round.
  real_number();
  real_number(T value, bool auto_round, unsigned precision);
  real_number(const real_number& other) = default;
  // Copies the value only (the target keeps its precision and flag), then rounds if the
  // target's flag is set.
  real_number& operator=(const real_number& other);

  unsigned precision() const { return precision_; }
  // Sets the precision if it differs (the value is not rounded); returns the previous one.
  unsigned precision(unsigned p);
  unsigned set_precision(unsigned p);
  T precision_divisor() const { return divisor_; }
  T tolerance() const { return tolerance_; }
  bool auto_round() const { return auto_round_; }
  // The step of the last decimal place (1 when unlimited), unlimited and not rounding.
  real_number min_value() const;

  // The value rounded to p decimals; unlimited p returns it unchanged.
  virtual T rounded_value(unsigned p) const;
  T rounded_value() const { return rounded_value(precision_); }
  void round();
  void round(unsigned p);
  // A new unlimited number holding rounded_value(p).
  real_number rounded(unsigned p) const;
  real_number rounded() const { return rounded(precision_); }

  // 1, 0 or -1; values within the smaller of the two tolerances are equal.
  static int Compare(const real_number& a, const real_number& b);
  // True for any value other than exactly 0.
  explicit operator bool() const;

  // The result of an operation on a and b: a's precision and flag (rounded) when both have the
  // same precision, else the finer precision of the two, unrounded and without auto-round.
  static real_number CreateWithMaxPrecision(const real_number& a, const real_number& b, T value);

  real_number& operator+=(const real_number& other);
  real_number& operator-=(const real_number& other);
  real_number& operator*=(const real_number& other);
  real_number& operator/=(const real_number& other);
  real_number& operator%=(const real_number& other);
  // Add or subtract 1 without rounding.
  real_number& operator++();
  real_number operator++(int);
  real_number& operator--();
  real_number operator--(int);
  real_number operator-() const;
  // Makes the value absolute and returns a copy.
  real_number abs();

  operator T() const { return value_; }
  // Truncated toward zero; a value beyond int's range gives the nearest limit, NaN gives 0.
  explicit operator int() const;
  T value() const { return value_; }

  // Writes the value with format() (at most size-1 characters and a NUL); returns the length
  // of the whole text, as snprintf does.
  int ascii(char* buffer, unsigned size) const;
  std::string ascii() const;
  // The printf pattern of the text form: "%f" when unlimited, else "%.<precision>f". The text
  // lives in a per-thread buffer until the next call.
  const char* format() const;
  // Leaves the text unchanged: the decimal point is always '.'.
  void ReplaceDecimalSymbol(char* text) const;
  // Parses [+-]digits[.digits] (at most 50 characters, at least one digit) with at most
  // max_integer_digits before the point (UNLIMITED: any) and at most the precision after it.
  // On success sets the value (rounded when the flag is set); on failure leaves it unchanged.
  bool from_ascii(const char* text, unsigned max_integer_digits = UNLIMITED);

 private:
  // The tail of every compound operator: the result's value, rounded as the target wants.
  real_number& AssignResult(const real_number& result);

  unsigned precision_ = UNLIMITED;
  T divisor_ = 1;
  T tolerance_ = 0;
  T value_ = 0;
  bool auto_round_ = false;
};

template <typename T>
real_number<T> operator+(const real_number<T>& a, const real_number<T>& b);
template <typename T>
real_number<T> operator-(const real_number<T>& a, const real_number<T>& b);
template <typename T>
real_number<T> operator*(const real_number<T>& a, const real_number<T>& b);
// 0 when b is 0.
template <typename T>
real_number<T> operator/(const real_number<T>& a, const real_number<T>& b);
// The floating remainder; 0 when b is 0.
template <typename T>
real_number<T> operator%(const real_number<T>& a, const real_number<T>& b);

template <typename T>
bool operator==(const real_number<T>& a, const real_number<T>& b) {
  return real_number<T>::Compare(a, b) == 0;
}
template <typename T>
bool operator!=(const real_number<T>& a, const real_number<T>& b) {
  return real_number<T>::Compare(a, b) != 0;
}
template <typename T>
bool operator<(const real_number<T>& a, const real_number<T>& b) {
  return real_number<T>::Compare(a, b) < 0;
}
template <typename T>
bool operator<=(const real_number<T>& a, const real_number<T>& b) {
  return real_number<T>::Compare(a, b) <= 0;
}
template <typename T>
bool operator>(const real_number<T>& a, const real_number<T>& b) {
  return real_number<T>::Compare(a, b) > 0;
}
template <typename T>
bool operator>=(const real_number<T>& a, const real_number<T>& b) {
  return real_number<T>::Compare(a, b) >= 0;
}

extern template class real_number<double>;
extern template real_number<double> operator+(const real_number<double>&,
                                              const real_number<double>&);
extern template real_number<double> operator-(const real_number<double>&,
                                              const real_number<double>&);
extern template real_number<double> operator*(const real_number<double>&,
                                              const real_number<double>&);
extern template real_number<double> operator/(const real_number<double>&,
                                              const real_number<double>&);
extern template real_number<double> operator%(const real_number<double>&,
                                              const real_number<double>&);

// The typed numbers: each fixes the precision and the rounding of one kind of value. Built
// from another number, they take its value only.
namespace Arithmetic {

using Number = real_number<double>;

// 4 decimals, rounded; text "<currency sign> 12.3456".
class Price : public Number {
 public:
  Price(double value = 0.0);
  Price(const Number& other);
  std::string ToString() const;
};

// 2 decimals, rounded; text "<currency sign> 12.50".
class Amount : public Number {
 public:
  Amount(double value = 0.0);
  Amount(const Number& other);
  std::string ToString() const;
};

// 3 decimals, rounded; text as ascii().
class Quantity : public Number {
 public:
  Quantity(double value = 0.0);
  Quantity(const Number& other);
  std::string ToString() const;
};

// 2 decimals, rounded; text "12.50%".
class Percentage : public Number {
 public:
  Percentage(double value = 0.0);
  Percentage(const Number& other);
  // Copies the value and rounds it.
  Percentage& operator=(const Number& other);
  std::string ToString() const;
};

// 8 decimals, not rounded.
class MaxPrecisionNumber : public Number {
 public:
  MaxPrecisionNumber(double value = 0.0);
  MaxPrecisionNumber(const Number& other);
};

extern const MaxPrecisionNumber Cero;
extern const MaxPrecisionNumber Uno;
extern const MaxPrecisionNumber Cien;
extern const Amount LimiteMaximoDiario;
extern const Amount LimiteMaximoDocumento;

// Preferences::CurrencySign when it is set, else DEFAULT_CURRENCY_SIGN.
const char* GetCurrencySign();

}  // namespace Arithmetic
