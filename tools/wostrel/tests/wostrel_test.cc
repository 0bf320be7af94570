// wostrel run as a program against the simulated printer on a pty.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

namespace {

const std::string kProgram = WOSTREL_PROGRAM;

using testsupport::Outcome;
using testsupport::ReadAll;

Outcome Wostrel(const std::string& args) { return testsupport::RunProgram(kProgram, args); }

TEST(WostrelArgumentsTest, RefusedCommandLines) {
  testsupport::ScratchDir dir;
  const std::string usage = "\n" + kProgram + " versi\xA2n : 1.00\n\nUso: " + kProgram +
                            " puerto\n     puerto: 1 a 30\n";
  for (const char* args : {"", "0", "31", "abc", "1 2"}) {
    SCOPED_TRACE(args);
    Outcome r = Wostrel(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, usage);
  }
}

TEST(WostrelNoPrinterTest, PortThatCannotBeOpened) {
  testsupport::ScratchDir dir;
  printertest::PortVariable port(9);
  port.Point("/nonexistent/tty");
  Outcome r = Wostrel("9");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error abriendo puerto 9\n");
}

class WostrelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.StartPty(&error)) << error;
    port_.Point(sim_.SlavePath());
  }

  void SetLog(std::vector<std::string> blocks) {
    sim_.Update([&](simprinter::PrinterState& s) { s.audit.log_blocks = std::move(blocks); });
  }

  testsupport::ScratchDir dir_;
  printertest::PortVariable port_{5};
  simprinter::SimPrinter sim_;
  const std::string version_line_ = "Impresor KVR/LX-618QZB v1.00\n";
};

TEST_F(WostrelTest, OneBlockNoSpinner) {
  SetLog({"primer bloque"});
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, version_line_);
  EXPECT_EQ(ReadAll("log.txt"), "primer bloque");
}

// The record files are part of the library but no tool opens one.
TEST_F(WostrelTest, LeavesNoRecordFile) {
  SetLog({"bloque"});
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(testsupport::RecordFilesIn("."), std::vector<std::string>{});
}

TEST_F(WostrelTest, SpinnerAndBinaryExactFile) {
  const std::vector<std::string> blocks = {"a\r\nb", "\x80\xFE\xA2", "c", "d\r\n", "e", "\xF1" "f"};
  SetLog(blocks);
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 0);
  // Two readings of five next blocks each: the spinner turns on through the second.
  EXPECT_EQ(r.out, version_line_ + "\r|\r/\r-\r\\\r|" + "\r/\r-\r\\\r|\r/");
  std::string all;
  for (const std::string& b : blocks) all += b;
  EXPECT_EQ(ReadAll("log.txt"), all);
}

TEST_F(WostrelTest, RefusedFirstBlockEmptiesAnOldFile) {
  { std::ofstream("log.txt") << "old log"; }
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, version_line_);
  EXPECT_EQ(ReadAll("log.txt"), "");
}

struct BrokenLogCase {
  const char* name;
  simprinter::FaultRule fault;
  const char* context;  // of the printed error
};

void PrintTo(const BrokenLogCase& c, std::ostream* os) { *os << c.name; }

class WostrelBrokenLogTest : public WostrelTest,
                             public ::testing::WithParamInterface<BrokenLogCase> {};

// A next block that gets no answer, or an answer that is none, is no end of the log: the run
// fails, and log.txt holds the two blocks that came.
TEST_P(WostrelBrokenLogTest, FailsKeepingWhatCame) {
  SetLog({"uno\r\n", "dos\r\n", "tres\r\n", "cuatro\r\n"});
  sim_.AddFault(GetParam().fault);
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, version_line_ + "\r|\n" + kProgram + ": Error de ejecucion en comando (" +
                       GetParam().context + ")\n");
  EXPECT_EQ(ReadAll("log.txt"), "uno\r\ndos\r\n");
}

const BrokenLogCase kBrokenLogs[] = {
    {"Silent", simprinter::FaultRule(simprinter::Fault::kSilence).OnCommand(0xAB).From(2).Times(simprinter::kForever),
     "Error de comunicaciones"},
    {"HungUp", simprinter::FaultRule(simprinter::Fault::kHangUp).OnCommand(0xAB).From(2),
     "Error de comunicaciones"},
    {"FieldMissing", simprinter::FaultRule(simprinter::Fault::kMissingField).OnCommand(0xAB).From(2),
     "Cantidad de campos en respuesta de valor inesperado, comando [CMD_GETNEXT_LOG]"},
};

INSTANTIATE_TEST_SUITE_P(Next, WostrelBrokenLogTest, ::testing::ValuesIn(kBrokenLogs),
                         [](const ::testing::TestParamInfo<BrokenLogCase>& p) {
                           return std::string(p.param.name);
                         });

// The printer's refusal of a next block, its "ERROR" answer too, is where the log ends; the
// printer refuses at the same place in both readings (the second next block of each).
TEST_F(WostrelTest, RefusalsEndTheLog) {
  for (const simprinter::FaultRule& fault :
       {simprinter::FaultRule(simprinter::Fault::kFiscalBits).Bits(simprinter::kWrongState),
        simprinter::FaultRule(simprinter::Fault::kErrorAnswer)}) {
    sim_.ClearFaults();
    sim_.AddFault(simprinter::FaultRule(fault).OnCommand(0xAB).From(2));
    sim_.AddFault(simprinter::FaultRule(fault).OnCommand(0xAB).From(4));
    SetLog({"uno", "dos", "tres"});
    Outcome r = Wostrel("5");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, version_line_ + "\r|\r/");
    EXPECT_EQ(ReadAll("log.txt"), "unodos");
  }
}

// A block that reads otherwise the second time: one of the two readings was damaged on the way
// and the log cannot pass for the printer's.
TEST_F(WostrelTest, ReadingsThatDifferFail) {
  SetLog({"uno", "dos", "tres"});
  sim_.AddFault(simprinter::FaultRule(simprinter::Fault::kReplaceFields)
                    .OnCommand(0xAB)
                    .From(4)
                    .Text("dis"));
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, version_line_ + "\r|\r/\r-\r\\\n" + kProgram +
                       ": Respuesta inv\xA0lida (El log le\xA1"
                       "do por segunda vez difiere del primero (transferencia corrupta))\n");
  EXPECT_EQ(ReadAll("log.txt"), "unodostres");
}

// A full disk: the blocks cannot be kept, and the run says so.
TEST_F(WostrelTest, FullDisk) {
  std::filesystem::create_symlink("/dev/full", "log.txt");
  SetLog({"uno", "dos"});
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, version_line_ + "\r|\r/\nError escribiendo log.txt\n");
}

TEST_F(WostrelTest, UnwritableLogFile) {
  std::filesystem::create_directory("log.txt");
  SetLog({"x"});
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, version_line_ + "Error abriendo log.txt\n");
}

}  // namespace
