/*
 * Converts typed text the way the form runtime reads numbers. NumberPrefix gathers the characters
 * a number may use into a plain string, ParsePrefix or strtod turns that into a double, and
 * RoundHalfEven, ToInteger16 and HexWord narrow values to the integers that library calls take.
 */
#include "gui/common/form_values.h"

#include <cmath>
#include <limits>
#include <string>

namespace gui {

namespace {

bool IsSkipped(QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; }

// The numeric characters that a leading number may use, blanks removed, in a plain string;
// `consumed` tells whether the whole text was used.
std::string NumberPrefix(const QString& text, bool* consumed) {
  std::string out;
  // The state says what may come next: a sign only at the start or right after the exponent
  // letter, a point only before any fraction or exponent.
  enum { kSign, kInteger, kFraction, kExponentSign, kExponent } state = kSign;
  qsizetype i = 0;
  for (; i < text.size(); ++i) {
    QChar c = text[i];
    if (IsSkipped(c)) continue;
    char ch = c.toLatin1();
    bool digit = ch >= '0' && ch <= '9';
    if ((ch == '+' || ch == '-') && (state == kSign || state == kExponentSign)) {
      out += ch;
      state = state == kSign ? kInteger : kExponent;
    } else if (digit && state != kExponentSign) {
      out += ch;
      if (state == kSign) state = kInteger;
    } else if (digit) {
      out += ch;
      state = kExponent;
    } else if (ch == '.' && (state == kSign || state == kInteger)) {
      out += ch;
      state = kFraction;
    } else if ((ch == 'E' || ch == 'e' || ch == 'D' || ch == 'd') &&
               (state == kInteger || state == kFraction)) {
      // 'D' and 'd' become 'e' because strtod reads only 'e' or 'E' as an exponent.
      out += 'e';
      state = kExponentSign;
    } else {
      break;
    }
  }
  *consumed = i == text.size();
  return out;
}

// strtod over the prefix, trimming a dangling exponent or sign it cannot read.
bool ParsePrefix(const std::string& prefix, double* value) {
  std::string s = prefix;
  while (!s.empty()) {
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // Trace "7e": strtod stops after "7", so the last character is dropped and the retry reads 7.
    if (end == s.c_str() + s.size()) {
      *value = v;
      return true;
    }
    s.pop_back();
  }
  return false;
}

}  // namespace

double LeadingNumber(const QString& text) {
  bool consumed = false;
  double value = 0;
  // An empty or unreadable prefix, as from "abc" or "-", gives 0.
  if (!ParsePrefix(NumberPrefix(text, &consumed), &value)) return 0;
  return value;
}

int32_t RoundHalfEven(double value) {
  if (std::isnan(value)) return 0;
  double r = std::nearbyint(value);  // the default rounding mode rounds halves to even
  // Clamping before the cast keeps it defined: 1e12 gives 2147483647.
  if (r <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (r >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

std::optional<int16_t> ToInteger16(const QString& text) {
  bool consumed = false;
  std::string prefix = NumberPrefix(text, &consumed);
  double value = 0;
  // Blanks are skipped, so " 7 " is consumed whole, while "7x" stops early and is refused.
  if (!consumed || prefix.empty()) return std::nullopt;
  char* end = nullptr;
  value = std::strtod(prefix.c_str(), &end);
  if (end != prefix.c_str() + prefix.size()) return std::nullopt;
  double r = std::nearbyint(value);
  // Written negated so that an infinity from a huge exponent such as "1e999" is refused as well.
  if (!(r >= -32768 && r <= 32767)) return std::nullopt;
  return static_cast<int16_t>(r);
}

int16_t HexWord(const QString& text) {
  uint16_t value = 0;
  for (qsizetype i = 0; i < text.size() && i < 4; ++i) {
    char16_t u = text[i].unicode();
    int digit = -1;
    if (u >= u'0' && u <= u'9') digit = u - u'0';
    if (u >= u'A' && u <= u'F') digit = u - u'A' + 10;
    if (u >= u'a' && u <= u'f') digit = u - u'a' + 10;
    if (digit < 0) break;
    // A fifth digit is never read; "8000" gives 0x8000, which the cast turns into -32768, and
    // "00G8" stops at G with 0.
    value = static_cast<uint16_t>(value * 16 + digit);
  }
  return static_cast<int16_t>(value);
}

QString TrimSpaces(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && text[begin] == u' ') ++begin;
  while (end > begin && text[end - 1] == u' ') --end;
  return text.mid(begin, end - begin);
}

}  // namespace gui
