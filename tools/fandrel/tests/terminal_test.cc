// fandrel's progress on a terminal and into a pipe.
#include <gtest/gtest.h>

#include <regex>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/status_line.h"
#include "testing/simprinter/paced_relay.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/run_program.h"
#include "testing/support/terminal_screen.h"
#include "tools/common/tests/stepping_clock.h"
#include "tools/fandrel/tests/fandrel_run.h"

namespace {

using namespace fandreltest;

// --- On a terminal and in a pipe ---------------------------------------------------------------

// The line of each block of a download of Zs first..last, as the printer serves them.
std::string BlockLines(simprinter::AuditState audit, unsigned first, unsigned last) {
  std::string lines;
  char which = '1';
  for (const simprinter::AuditBlock& block : simprinter::BuildDownload(audit, first, last)) {
    char line[96];
    std::snprintf(line, sizeof line, "%c. Z = %04u, Id '%c', infolen = %zu\n", which, block.z,
                  block.id, block.data.size());
    lines += line;
    which = '2';
  }
  return lines;
}

// Seven Zs over a 9600-baud line in blocks of 40 characters: a download of about two seconds.
class FandrelPacedTest : public FandrelTest {
 protected:
  void SetUp() override {
    FandrelTest::SetUp();
    sim_.Update([](simprinter::PrinterState& s) { s.audit.block_chars = 40; });
    line_ = std::make_unique<simprinter::PacedRelay>(sim_.SlavePath(), 9600);
    port_.Point(line_->Path());
  }

  std::unique_ptr<simprinter::PacedRelay> line_;
};

// The status line while the download runs: the Z, its place, the bytes, the rate, the time left.
const std::regex kDownloading(
    R"(Z ([1-7]) \(\1 de 7\)  [0-9,]+ k?B  [0-9,]+ k?B/s  (calculando|quedan [0-9]+:[0-9]{2}))");

// Seven Zs in blocks of 40 characters, run on a terminal by the test build whose status line reads
// a clock that moves on a quarter of a second at each reading, one reading a block: every block
// is due for a rewrite, on a machine however fast or loaded.
class FandrelSteppedTest : public FandrelTest {
 protected:
  void SetUp() override {
    FandrelTest::SetUp();
    sim_.Update([](simprinter::PrinterState& s) { s.audit.block_chars = 40; });
  }

  Outcome OnTerminal(unsigned short columns) {
    return testsupport::RunOnTerminal(
        std::string(testsupport::kSteppingClock) + "=0.25 " + kSteppingProgram, "4 z 1 9", columns);
  }

  // The blocks of tape of the download, one status text each: all but the last, which brings
  // the signature.
  size_t Blocks() {
    simprinter::AuditState audit = sim_.State().audit;
    return simprinter::BuildDownload(audit, 1, 7).size() - 1;
  }

  // The status texts of a run on a terminal `columns` wide (its output in `out`): one a block of
  // tape, each cut to the width, then the totals.
  std::vector<std::string> Texts(unsigned short columns, std::string* out) {
    const Outcome r = OnTerminal(columns);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> texts = testsupport::StatusTexts(r.out);
    EXPECT_EQ(texts.size(), Blocks() + 1) << r.out;
    for (size_t i = 0; i + 1 < texts.size(); ++i) EXPECT_LT(texts[i].size(), columns) << texts[i];
    *out = r.out;
    return texts;
  }

  // The totals: the last Z done is 6, the range ends at the open day, 7; the time is the clock's.
  std::regex Totals() {
    return std::regex("7 zetas, " + StatusLine::Bytes(Data(1, 7).size()) + " en [0-9]+:[0-9]{2}");
  }
};

TEST_F(FandrelSteppedTest, OnATerminalOneStatusLineStandsForTheBlockLines) {
  std::string out;
  // Written, rewritten at every block, then the totals.
  const std::vector<std::string> texts = Texts(100, &out);
  ASSERT_FALSE(texts.empty()) << out;
  EXPECT_EQ(out.find(". Z = "), std::string::npos) << out;
  unsigned z = 1;
  bool estimated = false;
  for (size_t i = 0; i + 1 < texts.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(texts[i], m, kDownloading)) << texts[i];
    const unsigned now = static_cast<unsigned>(std::stoul(m[1]));
    EXPECT_GE(now, z) << texts[i];  // the Zs come in order
    z = now;
    // An estimate once Z 1 is whole, not before.
    EXPECT_EQ(m[2] == "calculando", z == 1) << texts[i];
    estimated = estimated || m[2] != "calculando";
  }
  EXPECT_TRUE(estimated);
  EXPECT_EQ(texts.front().rfind("Z 1 (1 de 7)  ", 0), 0u) << texts.front();
  EXPECT_TRUE(std::regex_match(texts.back(), Totals())) << texts.back();
  // The version line and the line that stays, each whole.
  EXPECT_EQ(testsupport::ScreenLines(out),
            (std::vector<std::string>{"Impresor KVR/LX-618QZB v1.00", texts.back()}));
  EXPECT_EQ(out.substr(out.size() - 1), "\n");
  EXPECT_EQ(ReadAll("audit.dat").substr(11667), Data(1, 7));
}

// Into a pipe every block has its line, and no status line is drawn.
TEST_F(FandrelPacedTest, IntoAPipeEveryBlockHasItsLine) {
  Outcome r = Fandrel("4 z 1 9");
  EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
  simprinter::AuditState audit = sim_.State().audit;
  EXPECT_EQ(r.out, "Impresor KVR/LX-618QZB v1.00\n" + BlockLines(audit, 1, 7));
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

TEST_F(FandrelSteppedTest, ANarrowTerminalCutsTheLine) {
  std::string out;
  const std::vector<std::string> texts = Texts(24, &out);
  ASSERT_FALSE(texts.empty()) << out;
  // "Z 1 (1 de 7)  1,2 kB  1," and the like: the start of the line, cut at 23 columns. A cut
  // that falls just after a blank ("Z 1 (1 de 7)  12 B  12 ") reads shorter, its blanks dropped.
  EXPECT_GE(texts.front().size(), 21u) << texts.front();
  EXPECT_EQ(texts.front().rfind("Z 1 (1 de 7)  ", 0), 0u) << texts.front();
  EXPECT_FALSE(std::regex_match(texts.front(), kDownloading)) << texts.front();
  EXPECT_TRUE(std::regex_match(texts.back(), Totals())) << texts.back();
  EXPECT_EQ(testsupport::ScreenLines(out).back(), texts.back());
}

// The totals that stay are never cut, however narrow the terminal: it wraps them.
TEST_F(FandrelSteppedTest, TheTotalsOnANarrowTerminalAreWhole) {
  std::string out;
  const std::vector<std::string> texts = Texts(16, &out);
  ASSERT_FALSE(texts.empty()) << out;
  EXPECT_TRUE(std::regex_match(texts.back(), Totals())) << texts.back();
  EXPECT_EQ(out.substr(out.size() - texts.back().size() - 2), "\r" + texts.back() + "\n");
}

// A download that fails leaves its line as it stood, and the message follows on its own line.
TEST_F(FandrelPacedTest, AFailureOnATerminalComesOnALineOfItsOwn) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.refuse_block = 12; });
  Outcome r = testsupport::RunOnTerminal(kProgram, "4 z 1 9", 100);
  EXPECT_EQ(r.status, 2) << r.out;
  const std::vector<std::string> screen = testsupport::ScreenLines(r.out);
  ASSERT_GE(screen.size(), 3u) << r.out;
  EXPECT_EQ(screen[0], "Impresor KVR/LX-618QZB v1.00");
  EXPECT_TRUE(std::regex_match(screen[1], kDownloading)) << screen[1];
  EXPECT_EQ(screen[2].rfind(kProgram + ": Error de ejecucion en comando (", 0), 0u) << screen[2];
}

}  // namespace
