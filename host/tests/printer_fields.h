// Test helpers: printer requests and answers written as their fields, the port variable that
// points a test's port number at its printer, and the simulated printer's damaged status answers.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "testing/simprinter/simprinter.h"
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

// The answer to the `nth` status request (those of the connection check) damaged on the way,
// once: its resend comes clean.
inline simprinter::FaultRule DamagedStatusAnswer(int nth = 1) {
  return simprinter::FaultRule(simprinter::Fault::kDamagedByte).OnCommand('*').From(nth);
}
// Every answer to a status request damaged, and each of its resends (the printer resends five
// times).
inline simprinter::FaultRule DamagedStatusAnswers() {
  return DamagedStatusAnswer().Value(5).Times(simprinter::kForever);
}

}  // namespace printertest
