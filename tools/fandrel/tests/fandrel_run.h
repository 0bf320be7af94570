// Test helpers that run the built fandrel as a user would, against the simulated printer on a
// pseudo-terminal (port 4), in a scratch folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "host/tests/printer_fields.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/tapebuilder/tape_builder.h"

namespace fandreltest {

// The path of the built tool, taken from the FANDREL_PROGRAM macro; Usage puts it into the
// expected text.
inline const std::string kProgram = FANDREL_PROGRAM;
inline const std::string kSteppingProgram = FANDREL_STEPPING_CLOCK;

using testsupport::Outcome;
using testsupport::ReadAll;

inline Outcome Fandrel(const std::string& args) { return testsupport::RunProgram(kProgram, args); }

// Must match fandrel's usage output byte for byte, including the escaped bytes and the version.
inline std::string Usage() {
  return "\n" + kProgram + " versi\xA2n : 1.02\n\nUso: " + kProgram +
         " puerto z|f desde hasta\n"
         "     puerto: 1 a 30\n"
         "     z: desde y hasta son n\xA3meros de zeta (1 a 9999)\n"
         "     f: desde y hasta son fechas AAMMDD\n";
}

// The names in the working directory.
inline std::set<std::string> Entries() {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    names.insert(e.path().filename().string());
  }
  return names;
}

inline std::string Tape(unsigned z) {
  // Field 19 holds z, so the tapes of different Zs differ and Data's concatenations can be
  // compared exactly.
  tapebuilder::Z tape(z, 0x05012008);
  tape.Documents("4{ 16{ 17=\"FACTURA\" 19=" + std::to_string(z) + " 20=\"05/01/2008\" } }");
  return std::string(tape.bytes().begin(), tape.bytes().end());
}


class FandrelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // The simulated printer gets 6 Zs done and tapes for Z 1 to 7, each dated "08010" followed by
    // its number, all under the new key. The date-range test relies on those dates.
    ASSERT_TRUE(sim_.StartPty(&error)) << error;
    port_.Point(sim_.SlavePath());
    sim_.Update([](simprinter::PrinterState& s) {
      s.zs.resize(6);
      ASSERT_TRUE(simprinter::UseNewKey(s.audit));
      for (unsigned z = 1; z <= 7; ++z) s.audit.tapes[z] = {"08010" + std::to_string(z), Tape(z)};
    });
  }

  std::string Data(unsigned first, unsigned last) {
    std::string data;
    // These are the bytes expected after the header of audit.dat; the result is empty when first >
    // last.
    for (unsigned z = first; z <= last; ++z) data += Tape(z);
    return data;
  }

  // Declared first, so the scratch folder is made before the port and simulator and removed after
  // them.
  testsupport::ScratchDir dir_;
  printertest::PortVariable port_{4};
  simprinter::SimPrinter sim_;
};


}  // namespace fandreltest
