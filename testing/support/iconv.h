// Bytes of one charset as bytes of another, through the C library's iconv: what the tests
// expect of a conversion, worked out apart from the library's own tables.
#pragma once

#include <iconv.h>

#include <optional>
#include <string>

namespace testsupport {

// Nothing when iconv knows neither charset, or the bytes are not text of the first one or have
// no counterpart in the second.
inline std::optional<std::string> Iconv(const char* from, const char* to, const std::string& bytes) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in = bytes;
  std::string out(bytes.size() * 4 + 4, '\0');
  char* in_ptr = in.data();
  char* out_ptr = out.data();
  size_t in_left = in.size();
  size_t out_left = out.size();
  const size_t done = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1) || in_left != 0) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace testsupport
