// Test helpers: printer requests and answers written as their fields, and the port variable
// that points a test's port number at its printer.
#pragma once

#include <cstdlib>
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

// FISCAL_COM<port> for the life of the object: Point sets it, the destructor puts back what the
// environment held before, so no test leaves its device to the tests that run after it.
class PortVariable {
 public:
  explicit PortVariable(unsigned port) : name_("FISCAL_COM" + std::to_string(port)) {
    const char* old = std::getenv(name_.c_str());
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
  }
  ~PortVariable() {
    if (had_old_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  PortVariable(const PortVariable&) = delete;
  PortVariable& operator=(const PortVariable&) = delete;

  void Point(const std::string& device) { setenv(name_.c_str(), device.c_str(), 1); }

 private:
  std::string name_;
  bool had_old_ = false;
  std::string old_;
};

}  // namespace printertest
