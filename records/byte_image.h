// Field-by-field access to the byte images of record files: little-endian integers, IEEE 754
// doubles, one-byte booleans and NUL-padded texts at given offsets of a byte array.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace records {

inline void PutU16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

inline void PutU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void PutDouble(unsigned char* p, double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

inline std::uint16_t GetU16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t GetU32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline double GetDouble(const unsigned char* p) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  return std::bit_cast<double>(bits);
}

// The text's characters up to its NUL, at most `size` - 1 of them (a longer text is cut there),
// then zero bytes to the field's end: a NUL always ends the text within its field.
inline void PutText(unsigned char* p, const char* text, unsigned size) {
  const std::size_t n = strnlen(text, size - 1);
  std::memcpy(p, text, n);
  std::memset(p + n, 0, size - n);
}

// The field's characters up to its first NUL or its end (a file of another writer may fill the
// field), into `text` of size + 1 bytes, which always ends with a NUL.
inline void GetText(const unsigned char* p, char* text, unsigned size) {
  const void* nul = std::memchr(p, 0, size);
  const std::size_t n = nul != nullptr ? static_cast<std::size_t>(
                                             static_cast<const unsigned char*>(nul) - p)
                                       : size;
  std::memcpy(text, p, n);
  std::memset(text + n, 0, size + 1 - n);
}

}  // namespace records
