// The printer's texts on the terminal and in the files: a version text with controls that would
// set the terminal's title and clear the screen reaches the "Impresor ..." line of fandrel and
// wostrel with them escaped, while the printer's log keeps its bytes as they came.
#include <gtest/gtest.h>

#include <string>

#include "testing/simprinter/simprinter.h"
#include "testing/support/run_program.h"
#include "testing/support/scoped_env.h"
#include "testing/support/scratch_dir.h"

namespace {

const char kVersion[] = "KVR/LX-618QZB v1.00\x1b]0;pwned\x07\x1b[2J";
const char kVersionLine[] = "Impresor KVR/LX-618QZB v1.00\\x1b]0;pwned\\x07\\x1b[2J\n";
const char kLogBlock[] = "uno\x1b[2J\x07\r\n";

class PrinterTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(printer_.StartPty(&error)) << error;
    com_.Set(printer_.SlavePath().c_str());
    printer_.Update([](simprinter::PrinterState& s) {
      s.version = kVersion;
      s.audit.log_blocks = {kLogBlock};
    });
  }

  testsupport::ScratchDir scratch_;
  testsupport::ScopedEnv com_{"FISCAL_COM1"};
  testsupport::ScopedEnv baud_{"FISCAL_BAUD1", nullptr};
  simprinter::SimPrinter printer_;
};

TEST_F(PrinterTexts, WostrelShowsTheVersionEscapedAndKeepsTheLogsBytes) {
  const testsupport::Outcome r = testsupport::RunProgram(WOSTREL_PROGRAM, "1");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kVersionLine);
  EXPECT_EQ(testsupport::ReadAll("log.txt"), kLogBlock);
}

TEST_F(PrinterTexts, FandrelShowsTheVersionEscaped) {
  const testsupport::Outcome r = testsupport::RunProgram(FANDREL_PROGRAM, "1 z 1 1");
  EXPECT_EQ(r.out.rfind(kVersionLine, 0), 0u) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

}  // namespace
