// How belquist ends when its run fails after the output was opened, or its standard output goes
// nowhere: the old file stays as it was and no temporary is left.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/tests/printer_fields.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/started_program.h"

namespace {

using simprinter::Fault;
using simprinter::FaultRule;
using testsupport::ReadAll;

const std::string kProgram = BELQUIST_PROGRAM;
// The content written into out.xml before each run, so a test can tell whether the run replaced
// the file.
const char kOld[] = "the previous run's file";

class BelquistStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.StartPty(&error)) << error;
    port_.Point(sim_.SlavePath());
    sim_.Update([](simprinter::PrinterState& s) {
      // Three Zs, all dated 080105, and 3 as the last Z done.
      s.zs.resize(3);
      s.status_numbers[4] = 3;
      for (simprinter::ZRecord& z : s.zs) z.fecha_cierre = "080105";
    });
    // The temporary stream is closed at the end of this statement, so the old file is complete
    // before any run starts.
    std::ofstream("out.xml") << kOld;
  }

  // Both halves of the rule: the old content is unchanged, and no out.xml.tmp is left behind.
  static void ExpectTheOldFile() {
    EXPECT_EQ(ReadAll("out.xml"), kOld);
    EXPECT_FALSE(std::filesystem::exists("out.xml.tmp"));
  }

  testsupport::ScratchDir dir_;
  printertest::PortVariable port_{1};
  simprinter::SimPrinter sim_;
};

TEST_F(BelquistStopTest, ALineCutInTheMiddleLeavesTheOldFile) {
  // The hang-up comes from the second Z request on, after the output has been begun.
  sim_.AddFault(FaultRule(Fault::kHangUp).OnCommand(0x3C).From(2));
  testsupport::Outcome r = testsupport::RunProgram(kProgram, "-p 1 -z 1,3");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(ReadAll("stderr.txt").rfind("Escribiendo zetas: ", 0), 0u) << ReadAll("stderr.txt");
  ExpectTheOldFile();
}

TEST_F(BelquistStopTest, AStandardOutputClosedEarlyIsAFailedWrite) {
  // -v gives the program lines to write to its standard output. The result is a wait status, so
  // WIFEXITED is checked before WEXITSTATUS is read.
  const int status =
      testsupport::RunWithUnreadOutput(kProgram, {"-p", "1", "-z", "1,3", "-v"});
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(ReadAll("stderr.txt"), "Error escribiendo la salida est\xA0ndar\n");
  ExpectTheOldFile();
}

TEST_F(BelquistStopTest, AFinishedRunReplacesTheOldFile) {
  testsupport::Outcome r = testsupport::RunProgram(kProgram, "-p 1 -z 1,3");
  EXPECT_EQ(r.status, 0) << ReadAll("stderr.txt");
  // A finished run puts its XML in place of the old file and leaves no temporary.
  EXPECT_EQ(ReadAll("out.xml").rfind("<?xml", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists("out.xml.tmp"));
}

}  // namespace
