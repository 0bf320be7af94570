// mirkalo on a terminal of its own, over a 9600-baud line: one status line for the download, then
// one for the copies, and every other line whole in its place; into a pipe, the lines as ever.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "testing/simprinter/paced_relay.h"
#include "testing/support/terminal_screen.h"
#include "tools/common/tests/stepping_clock.h"
#include "tools/mirkalo/tests/mirkalo_run.h"
#include "tools/mirkalo/tests/sample_documents.h"

namespace {

using mirkalotest::Outcome;
using mirkalotest::ReadAll;
using testsupport::ScreenLines;
using testsupport::StatusTexts;

// The download's line while it runs.
const std::regex kDownloading(
    R"(Z ([12]) \(\1 de 2\)  [0-9,]+ k?B  [0-9,]+ k?B/s  (calculando|quedan [0-9]+:[0-9]{2}))");
const std::regex kDownloaded(R"(2 zetas, [0-9,]+ k?B en [0-9]+:[0-9]{2})");
// The copies' line: the number of copies is known from the last Z on.
const std::regex kCopying(R"(copia ([1-3])( de 3)? \(Z ([12]), \3 de 2\))");

// mirkalo on a terminal by the test build whose status line reads a clock that moves on a quarter
// of a second at each reading: every update of the line is due for a rewrite, on a machine
// however fast or loaded.
Outcome OnTerminal(const std::string& args, unsigned short columns) {
  return testsupport::RunOnTerminal(
      std::string(testsupport::kSteppingClock) + "=0.25 " + MIRKALO_STEPPING_CLOCK, args, columns);
}

// A short document: a copy of a few lines.
tapebuilder::Record Note(uint32_t number) {
  return mirkalotest::SampleNonFiscal(tapebuilder::kDocNoFiscalUsuario, number, "12:00", {"HOLA"});
}

// Zs 1 and 2 closed, one short document on the first, two on the second.
class MirkaloTerminalTest : public mirkalotest::MirkaloTest {
 protected:
  void SetUp() override {
    MirkaloTest::SetUp();
    sim_.Update([](simprinter::PrinterState& s) { s.zs.resize(2); });
    PutZ(1, {Note(1)}, "080105");
    PutZ(2, {Note(2), Note(3)}, "080106");
    line_ = std::make_unique<simprinter::PacedRelay>(sim_.SlavePath(), 9600);
    port_.Point(line_->Path());
  }

  std::unique_ptr<simprinter::PacedRelay> line_;
};

// Z 2 ends in a record of no known tag: the reader says so on the standard error while the
// copies' line is up, and reads on.
TEST_F(MirkaloTerminalTest, TheDownloadThenTheCopiesAndAMessageBetween) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.tapes[2].bytes += '\x7D'; });
  Outcome piped = Run("-p 1 -z 1,2");
  EXPECT_EQ(piped.status, 0) << Err();
  EXPECT_EQ(Err(), "Tag 125 no encontrado!\n");
  EXPECT_EQ(piped.out.find('\r'), std::string::npos);
  Outcome seen = OnTerminal("-p 1 -z 1,2", 100);
  EXPECT_EQ(seen.status, 0) << seen.out;
  EXPECT_EQ(sim_.State().copy_documents.size(), 6u);

  const std::vector<std::string> texts = StatusTexts(seen.out);
  size_t i = 0;
  for (; i < texts.size() && std::regex_match(texts[i], kDownloading); ++i) {
  }
  ASSERT_LT(i, texts.size()) << seen.out;
  EXPECT_GE(i, 1u) << seen.out;
  const std::string downloaded = texts[i++];
  EXPECT_TRUE(std::regex_match(downloaded, kDownloaded)) << downloaded;
  ASSERT_LT(i + 1, texts.size()) << seen.out;
  EXPECT_EQ(texts[i], "copia 1 (Z 1, 1 de 2)");
  for (; i + 1 < texts.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(texts[i], m, kCopying)) << texts[i];
    EXPECT_EQ(m[2].matched, m[3] == "2") << texts[i];
  }
  EXPECT_TRUE(std::regex_match(texts.back(), std::regex(R"(3 copias en [0-9]+:[0-9]{2})")))
      << texts.back();

  std::vector<std::string> expected = {downloaded};
  for (const std::string& l : ScreenLines(piped.out)) expected.push_back(l);
  expected.push_back("Tag 125 no encontrado!");
  expected.push_back(texts.back());
  EXPECT_EQ(ScreenLines(seen.out), expected);
}

// With -v every line the pipe gets comes whole on the terminal too, but for the blocks' lines,
// whose place the download's totals take; the copies' totals come last.
TEST_F(MirkaloTerminalTest, VerboseLinesComeWhole) {
  Outcome piped = Run("-p 1 -z 2,2 -v");
  EXPECT_EQ(piped.status, 0) << Err();
  Outcome seen = OnTerminal("-p 1 -z 2,2 -v", 100);
  EXPECT_EQ(seen.status, 0) << seen.out;
  const std::vector<std::string> texts = StatusTexts(seen.out);
  ASSERT_GE(texts.size(), 3u) << seen.out;
  EXPECT_TRUE(std::regex_match(texts.back(), std::regex(R"(2 copias en [0-9]+:[0-9]{2})")))
      << texts.back();
  const std::regex block(R"([12]\. Z = 0002, Id '[DF]', infolen = [0-9]+)");
  std::vector<std::string> expected;
  int blocks = 0;
  for (const std::string& l : ScreenLines(piped.out)) {
    if (!std::regex_match(l, block)) {
      expected.push_back(l);
    } else if (blocks++ == 0) {
      expected.push_back("");  // the download's totals, below
    }
  }
  EXPECT_GE(blocks, 2) << piped.out;
  expected.push_back(texts.back());
  std::vector<std::string> screen = ScreenLines(seen.out);
  for (size_t i = 0; i < expected.size() && i < screen.size(); ++i) {
    if (expected[i].empty()) {
      EXPECT_TRUE(
          std::regex_match(screen[i], std::regex(R"(1 zeta, [0-9,]+ k?B en [0-9]+:[0-9]{2})")))
          << screen[i];
      expected[i] = screen[i];
    }
  }
  EXPECT_EQ(screen, expected);
}

}  // namespace
