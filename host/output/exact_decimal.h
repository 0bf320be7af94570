// Decimal numbers held exactly, for the one amount of the tax office's file that is a product of
// the tape's decimals: an item's tax. Every amount on the tape is a decimal; a binary product of
// them may fall just below a half cent that is there exactly (2.000 x 1.25 at 7 % is 0.175), and
// the tax rounds a half away from zero, as the system's decimal type rounds (1.005 gives 1.01).
//
// A Decimal holds up to 38 digits and a scale of up to 38 decimals. Whatever does not fit reads
// as no Decimal (false): the caller then works with doubles, as for amounts that no printer's
// fields can hold.
#pragma once

#include <string>
#include <string_view>

namespace HostFunctions {

class Decimal {
 public:
  // 0.
  Decimal() = default;
  // A whole number.
  explicit Decimal(unsigned long long whole) : digits_(whole) {}

  // The number FromAmount reads from the text (leading blanks, a sign, digits with the first '.'
  // or ',' as the point, an exponent; 0 when there is none), exactly.
  static bool Read(std::string_view text, Decimal& value);
  // The shortest decimal that reads back as the double: the number a caller meant when it hands
  // a decimal over as a double.
  static bool Of(double value, Decimal& result);

  // this + other; false, this unchanged, when the sum does not fit.
  bool Add(const Decimal& other);
  Decimal Negated() const;
  bool IsZero() const { return digits_ == 0; }

  // The text of ToAmount for base x factor x rate / 100 x kept / of, rounded to cents with a
  // half away from zero: CheckNegativeZero applied, ',' for the point under UseComma. False,
  // `text` unchanged, when the product does not fit or `of` is 0.
  static bool TaxText(const Decimal& base, const Decimal& factor, const Decimal& rate,
                      const Decimal& kept, const Decimal& of, std::string& text);

 private:
  using Digits = unsigned __int128;

  Decimal(Digits digits, unsigned scale, bool negative)
      : digits_(digits), scale_(scale), negative_(negative) {}
  // The same number with `scale` decimals (not below its own); false when it does not fit.
  bool Rescaled(unsigned scale, Digits& digits) const;

  Digits digits_ = 0;  // the number is digits_ / 10^scale_, negative when negative_ is set
  unsigned scale_ = 0;
  bool negative_ = false;
};

}  // namespace HostFunctions
