// fandrel run as a program against the simulated printer on a pty.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "host/tests/printer_fields.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/record_files_in.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/tapebuilder/tape_builder.h"

namespace {

const std::string kProgram = FANDREL_PROGRAM;

using testsupport::Outcome;
using testsupport::ReadAll;

Outcome Fandrel(const std::string& args) { return testsupport::RunProgram(kProgram, args); }

std::string Usage() {
  return "\n" + kProgram + " versi\xA2n : 1.02\n\nUso: " + kProgram +
         " puerto z|f desde hasta\n"
         "     puerto: 1 a 30\n"
         "     z: desde y hasta son n\xA3meros de zeta (1 a 9999)\n"
         "     f: desde y hasta son fechas AAMMDD\n";
}

std::string Tape(unsigned z) {
  tapebuilder::Z tape(z, 0x05012008);
  tape.Documents("4{ 16{ 17=\"FACTURA\" 19=" + std::to_string(z) + " 20=\"05/01/2008\" } }");
  return std::string(tape.bytes().begin(), tape.bytes().end());
}

struct RefusedCase {
  const char* name;
  const char* args;
  const char* before;  // what is printed before the usage text
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// Each command line runs as a case of its own, so that a loaded machine runs them side by side
// instead of one after another in one test.
class FandrelArgumentsTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(FandrelArgumentsTest, RefusedCommandLine) {
  testsupport::ScratchDir dir;
  Outcome r = Fandrel(GetParam().args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, GetParam().before + Usage());
  EXPECT_FALSE(std::ifstream("audit.dat").good());
}

const RefusedCase kRefused[] = {
    {"NoArguments", "", ""},
    {"ThreeArguments", "1 z 1", ""},
    {"FiveArguments", "1 z 1 2 3", ""},
    {"Port0", "0 z 1 2", ""},
    {"Port31", "31 z 1 2", ""},
    {"PortNotANumber", "x z 1 2", ""},
    {"KindX", "1 x 1 2", ""},
    {"Z0", "1 z 0 2", "Error en formato de zetas\n\n"},
    {"Z10000", "1 z 1 10000", "Error en formato de zetas\n\n"},
    {"ZMinus5", "1 Z -5 2", "Error en formato de zetas\n\n"},
    {"InvalidDate", "1 f 080230 080301", "Error en formato de fechas!\n\n"},
    {"StartAfterEnd", "1 F 080302 080301", "Error en formato de fechas!\n\n"},
    {"ShortDate", "1 fecha 0801 080301", "Error en formato de fechas!\n\n"},
};

INSTANTIATE_TEST_SUITE_P(Refused, FandrelArgumentsTest, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& param) {
                           return std::string(param.param.name);
                         });

class FandrelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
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
    for (unsigned z = first; z <= last; ++z) data += Tape(z);
    return data;
  }

  testsupport::ScratchDir dir_;
  printertest::PortVariable port_{4};
  simprinter::SimPrinter sim_;
};

TEST_F(FandrelTest, DownloadsAZRange) {
  Outcome r = Fandrel("4 zeta 5 8");
  EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(r.out.rfind("Impresor KVR/LX-618QZB", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("1. Z = 0005, Id 'D', infolen = "), std::string::npos) << r.out;
  // The printer has 6 Zs done: the download stops at Z 7.
  const std::string file = ReadAll("audit.dat");
  ASSERT_GT(file.size(), 11667u);
  EXPECT_EQ(file.substr(11667), Data(5, 7));
  EXPECT_EQ(file.substr(11663, 4), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(ReadAll("key.asc"), sim_.State().audit.public_key_pem);
}

// The record files are part of the library but no tool opens one.
TEST_F(FandrelTest, LeavesNoRecordFile) {
  Outcome r = Fandrel("4 z 5 6");
  EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(testsupport::RecordFilesIn("."), std::vector<std::string>{});
}

TEST_F(FandrelTest, DownloadsADateRangeReadingSixCharacters) {
  Outcome r = Fandrel("4 F 0801023 080103");
  EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(ReadAll("audit.dat").substr(11667), Data(2, 3));
}

TEST_F(FandrelTest, AStartAboveTheEndIsPassedOn) {
  Outcome r = Fandrel("4 z 10 5");
  // The printer has nothing to serve for it and refuses.
  EXPECT_EQ(r.status, 2) << r.out << ReadAll("stderr.txt");
  EXPECT_NE(r.out.find("(imposible abrir Z 10)\n"), std::string::npos) << r.out;
  EXPECT_NE(sim_.Commands().back().find("0010\x1C" "0005"), std::string::npos);
}

TEST_F(FandrelTest, AFailedDownloadIsReported) {
  sim_.Update([](simprinter::PrinterState& s) {
    s.audit.scripted = {{'D', 5, "<x!!~>"}, {'F', 5, "00"}};
  });
  { std::ofstream("key.asc") << "old"; }
  Outcome r = Fandrel("4 z 5 5");
  EXPECT_EQ(r.status, 2) << r.out << ReadAll("stderr.txt");
  const std::string tail = "(Encabezamiento del paquete ASCII85 no encontrado!\nFunction: ";
  EXPECT_NE(r.out.find(kProgram + ": "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(tail), std::string::npos) << r.out;
  EXPECT_EQ(ReadAll("key.asc"), "old");
}

TEST(FandrelNoPrinterTest, PortWithoutPrinter) {
  testsupport::ScratchDir dir;
  printertest::PortVariable port(9);
  port.Point("/nonexistent/tty");
  Outcome r = Fandrel("9 z 1 1");
  EXPECT_EQ(r.out.rfind("Impresor \n", 0), 0u) << r.out;
  EXPECT_EQ(r.status, 2) << r.out << ReadAll("stderr.txt");
}

}  // namespace
