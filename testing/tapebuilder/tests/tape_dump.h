// A small reader of the tape for the fixtures' own tests: the records of one Z as text,
// "name=value" and "name{...}", references resolved, String groups left out. It knows the
// coding only as far as the tape builder writes it.
#pragma once

#include <string>

#include "testing/tapebuilder/tape_builder.h"

namespace tapebuilder::testing {

// Reads the records after the marker into "name=value" and "name{...}" text, resolving
// references and leaving the String groups out.
class Dump {
 public:
  explicit Dump(const Bytes& z) : z_(z) {}
  std::string All() {
    pos_ = kMarkerSize;
    std::string out;
    while (pos_ < z_.size()) {
      std::string one = Next();
      if (!one.empty()) out += (out.empty() ? "" : " ") + one;
    }
    return out;
  }

 private:
  uint32_t Unsigned() {
    unsigned char b = z_.at(pos_++);
    unsigned extra = b < 0x80 ? 0 : b < 0xC0 ? 1 : b < 0xE0 ? 2 : 3;
    uint32_t v = b & (extra == 0 ? 0x7F : extra == 1 ? 0x3F : extra == 2 ? 0x1F : 0x1F);
    for (unsigned i = 0; i < extra; ++i) v = (v << 8) | z_.at(pos_++);
    return v;
  }
  std::string Unpack(size_t at, size_t length) {
    std::string out;
    for (size_t i = at; i < at + length; ++i) {
      unsigned char c = z_.at(i);
      if (c == 0xF0) {
        out += static_cast<char>(z_.at(++i));
      } else if (c > 0xF0) {
        out.append(c & 0x0F, static_cast<char>(z_.at(++i)));
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  }
  std::string Decimal() {
    unsigned char head = z_.at(pos_++);
    uint64_t m = 0;
    for (unsigned i = 0; i < ((head >> 1) & 7); ++i) m = (m << 8) | z_.at(pos_++);
    std::string digits = std::to_string(m);
    unsigned d = head >> 4;
    if (digits.size() <= d) digits.insert(0, d + 1 - digits.size(), '0');
    if (d > 0) digits.insert(digits.size() - d, ".");
    return ((head & 1) ? "-" : "") + digits;
  }
  std::string Next() {
    unsigned tag = Unsigned();
    if (tag == kClose) return "}";
    std::string name = TagName(tag);
    switch (TypeOf(tag)) {
      case TagType::kGroup: {
        std::string inner;
        for (std::string one; (one = Next()) != "}";) inner += (inner.empty() ? "" : " ") + one;
        return tag == kString ? "" : name + "{" + inner + "}";
      }
      case TagType::kReference: {
        size_t at = Unsigned(), back = pos_;
        pos_ = at;
        if (Unsigned() != kString || Unsigned() != kStringText) return name + "=?";
        size_t length = Unsigned();
        std::string text = Unpack(pos_, length);
        pos_ = back;
        return name + "=" + text;
      }
      case TagType::kInteger: return name + "=" + std::to_string(Unsigned());
      case TagType::kDecimal: return name + "=" + Decimal();
      case TagType::kText: {
        size_t length = Unsigned();
        pos_ += length;
        return "";
      }
    }
    return "";
  }

  const Bytes& z_;
  size_t pos_ = 0;
};

}  // namespace tapebuilder::testing
