// The form runtime's conversions of typed text into numbers and of numbers into the integers
// that a library call takes. Each is written once here so that both tools read a port number
// the same way.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace gui {

// The number that the text begins with, 0 when it begins with none: blanks, tabs and line
// feeds are skipped anywhere, then an optional sign, digits with an optional decimal point and
// an optional exponent ("E" or "D"); reading stops at the first character that does not fit.
double LeadingNumber(const QString& text);

// To the nearest whole number, halves to the even one (2.5 gives 2, 3.5 gives 4). Values
// beyond the 32-bit range are clamped to it.
int32_t RoundHalfEven(double value);

// The whole text as a 16-bit integer (surrounding blanks allowed, a decimal point and an
// exponent too, rounded halves to even); nothing when the text is not a number or the value
// falls outside -32768..32767.
std::optional<int16_t> ToInteger16(const QString& text);

// The value of up to four hexadecimal digits at the start of the text, as a signed 16-bit
// word; 0 when the text begins with none (a status field that never arrived).
int16_t HexWord(const QString& text);

// Removes leading and trailing spaces (only the space character, as the runtime's Trim).
QString TrimSpaces(const QString& text);

}  // namespace gui
