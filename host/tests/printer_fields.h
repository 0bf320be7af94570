// Test helpers: printer requests and answers written as their fields, and the port variable
// that points a test's port number at its printer.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "testing/support/scoped_env.h"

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

// FISCAL_COM<port> for the life of the object: Point sets it, the destructor puts back what the
// environment held before, so no test leaves its device to the tests that run after it.
class PortVariable : public testsupport::ScopedEnv {
 public:
  explicit PortVariable(unsigned port) : ScopedEnv("FISCAL_COM" + std::to_string(port)) {}
  void Point(const std::string& device) { Set(device.c_str()); }
};

}  // namespace printertest
