// Test helper: printer requests and answers written as their fields.
#pragma once

#include <initializer_list>
#include <string>

namespace printertest {

// The fields joined by the field separator 0x1C.
inline std::string Fs(std::initializer_list<const char*> fields) {
  std::string text;
  bool first = true;
  for (const char* f : fields) {
    if (!first) text += '\x1C';
    text += f;
    first = false;
  }
  return text;
}

}  // namespace printertest
