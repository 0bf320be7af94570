/*
 * ShownText walks the text byte by byte and turns each byte into its shown piece through Escaped.
 * A piece is added only whole, so the cut never splits an escape.
 */
#include "platform/shown_text.h"

#include <cstdio>

namespace platform {

namespace {

// One byte as ShownText shows it.
std::string Escaped(unsigned char c) {
  switch (c) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
  }
  if (c >= 0x20 && c != 0x7F) return std::string(1, static_cast<char>(c));
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02x", c);
  return escape;
}

}  // namespace

std::string ShownText(std::string_view text, std::size_t longest) {
  std::string shown;
  for (unsigned char c : text) {
    const std::string piece = Escaped(c);
    // With longest 4, "ab\x1b" shows "ab", then the four-character escape would make 6, so "ab..."
    // is returned. The marker itself goes past `longest`.
    if (shown.size() + piece.size() > longest) return shown + "...";
    shown += piece;
  }
  return shown;
}

}  // namespace platform
