/*
 * Checks debug(), which formats printf-style text, prefixes the local time as "DD/MM-HH:MM:SS: "
 * and appends CR LF. Lines go to debug.log until SetLogFile names another file. A file that has
 * reached 5,000,000 bytes is moved to a backup name before the next line. A name that cannot be
 * opened drops the line. A name planted as a link, as a non-regular file or as a terminal drops
 * the lines and is refused once through the message sink. The fixture fixes the clock and clears
 * the log name afterwards.
 */
#include "base/debug_trace.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/messages.h"
#include "testing/support/local_time.h"
#include "testing/support/planted_names.h"
#include "testing/support/scratch_dir.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::tm Jan5th() { return testsupport::LocalTime(2008, 1, 5, 13, 45, 30); }

// A file of `size` bytes, all but the first zero, written without filling the disk.
void Sized(const std::string& path, off_t size) {
  std::ofstream(path, std::ios::binary) << 'x';
  // truncate extends the file with zeros without writing them.
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

class DebugTraceTest : public testing::Test {
 protected:
  void SetUp() override { platform::SetLocalTimeSourceForTesting(Jan5th); }
  void TearDown() override {
    SetLogFile("");
    platform::SetLocalTimeSourceForTesting(nullptr);
  }
  testsupport::ScratchDir dir_;
};

TEST_F(DebugTraceTest, LinesGoToDebugLogUntilANameIsSet) {
  debug("value %d", 7);
  EXPECT_EQ(Slurp("debug.log"), "05/01-13:45:30: value 7\r\n");
  SetLogFile("tool.log");
  debug("%s", "next");
  // An LF inside the text is kept as it is; only the line end becomes CR LF.
  debug("two\nlines");
  EXPECT_EQ(Slurp("tool.log"), "05/01-13:45:30: next\r\n05/01-13:45:30: two\r\nlines\r\n");
}

TEST_F(DebugTraceTest, ALongLineIsCutBeforeItsEnd) {
  debug("%s", std::string(600, 'y').c_str());
  // The prefix is 16 characters, so 495 'y' fill the line to 511 before the CR LF.
  EXPECT_EQ(Slurp("debug.log"), "05/01-13:45:30: " + std::string(511 - 16, 'y') + "\r\n");
}

TEST_F(DebugTraceTest, AFullFileIsMovedToItsBackupName) {
  SetLogFile("x.log");
  std::filesystem::path full = dir_ / "x.log";
  Sized(full.string(), 5000000);
  std::ofstream("x.l_g") << "older backup";
  debug("fresh");
  // The full 5,000,000-byte file replaces the older x.l_g, and x.log restarts with just the new
  // line.
  EXPECT_EQ(std::filesystem::file_size("x.l_g"), 5000000u);
  EXPECT_EQ(Slurp("x.log"), "05/01-13:45:30: fresh\r\n");
}

TEST_F(DebugTraceTest, AFileJustBelowTheLimitStays) {
  Sized("debug.log", 4999999);
  debug("last");
  // The file grows by 22 bytes: the 16-character prefix, "last" and CR LF. 4,999,999 is below the
  // limit, so no backup is made.
  EXPECT_EQ(std::filesystem::file_size("debug.log"), 4999999u + 22u);
  EXPECT_FALSE(std::filesystem::exists("debug.l_g"));
}

TEST_F(DebugTraceTest, AOneCharacterNameGetsAnUnderscoreAppended) {
  SetLogFile("t");
  Sized("t", 5000000);
  debug("a");
  EXPECT_EQ(std::filesystem::file_size("t_"), 5000000u);
  EXPECT_EQ(Slurp("t"), "05/01-13:45:30: a\r\n");
}

TEST_F(DebugTraceTest, AnUnopenableFileDropsTheLine) {
  SetLogFile("no/such/dir.log");
  testing::internal::CaptureStderr();
  debug("lost");
  testing::internal::GetCapturedStderr();
  // Missing folders are not created.
  EXPECT_FALSE(std::filesystem::exists("no"));
}

TEST_F(DebugTraceTest, ALineThatCannotBeWrittenIsDroppedWithoutAWord) {
  SetLogFile("no/such/dir.log");
  testing::internal::CaptureStderr();
  debug("lost");
  // Here the dropped line also leaves standard error empty.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

std::vector<std::string> Heard;
void Hear(const char* line) { Heard.emplace_back(line); }

// A tool's own log planted as a link or as no regular file: the lines are dropped, nothing the
// name leads to is touched, and the refusal is said once, not at every line.
class PlantedDebugTraceTest : public DebugTraceTest,
                              public testing::WithParamInterface<testsupport::PlantedCase> {};

TEST_P(PlantedDebugTraceTest, DropsTheLinesAndSaysSoOnce) {
  // The scratch folder's full path: no other test says it.
  const std::string name = (dir_ / "tool.log").string();
  testsupport::Plant(name, GetParam().planted);
  SetLogFile(name);
  Heard.clear();
  platform::SetMessageSink(Hear);
  debug("one");
  debug("two");
  platform::SetMessageSink(nullptr);
  EXPECT_TRUE(testsupport::Untouched(name, GetParam().planted));
  // Two lines give a single message, which must equal the refusal text expected for this planted
  // case.
  ASSERT_EQ(Heard.size(), 1u);
  EXPECT_EQ(Heard[0] + "\n", testsupport::Refusal(name, GetParam().planted));
}

// A tool's log named by a terminal: the lines are dropped, the refusal said once.
TEST_F(DebugTraceTest, ATerminalIsRefusedAndNeverWritten) {
  testsupport::PlantedTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  SetLogFile(terminal.path());
  Heard.clear();
  platform::SetMessageSink(Hear);
  debug("one");
  debug("two");
  platform::SetMessageSink(nullptr);
  EXPECT_EQ(Heard, std::vector<std::string>{terminal.Refusal()});
  EXPECT_TRUE(terminal.Untouched());
}

INSTANTIATE_TEST_SUITE_P(Names, PlantedDebugTraceTest, testing::ValuesIn(testsupport::kPlantedCases),
                         testsupport::PlantedName);

}  // namespace
