// The fiscal link's trace file: switch, level filter, line format, rotation and cuts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fiscal/fiscal_link.h"
#include "fiscal/memory_transport.h"
#include "fiscal/port_table.h"
#include "fiscal/serial_transport.h"
#include "fiscal/trace.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "testing/support/local_time.h"
#include "testing/support/planted_names.h"
#include "testing/support/scratch_dir.h"

namespace {

// The one local time SetUp installs, so every trace stamp in these tests is the same and whole
// files can be compared exactly.
std::tm FourthOfMarch() { return testsupport::LocalTime(2008, 3, 4, 9, 5, 3); }

// A file that cannot be opened reads as an empty string, which the tests use for "nothing
// written".
std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// SetUp points FILELOG at a file in a fresh scratch directory and clears DEBUGLEVEL; TearDown
// undoes both and the clock, so later tests in the process write no trace.
class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetLocalTimeSourceForTesting(FourthOfMarch);
    setenv("FILELOG", path_.c_str(), 1);
    unsetenv("DEBUGLEVEL");
  }
  void TearDown() override {
    unsetenv("FILELOG");
    unsetenv("DEBUGLEVEL");
    platform::SetLocalTimeSourceForTesting(nullptr);
  }
  std::string Text() { return Read(path_); }

  testsupport::ScratchDir dir_;
  // Declared after dir_, so the scratch directory exists before its path is taken.
  std::string path_ = (dir_ / "fiscal.log").string();
};

TEST_F(Trace, LineBeginsWithDayMonthAndTimeAndEndsWithCrLf) {
  fiscal::FISdebug(1, "Modo epson: %s", "true");
  EXPECT_EQ(Text(), "04/03-09:05:03: Modo epson: true\r\n");
}

TEST_F(Trace, NoFileWithoutFilelog) {
  unsetenv("FILELOG");
  fiscal::FISdebug(1, "nothing");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(Trace, DebugLevelFiltersMessages) {
  struct Row {
    const char* level;
    std::string kept;
  };
  // A message of level L is kept when L is at most DEBUGLEVEL: "2" keeps levels 1 and 2, "0" keeps
  // none, and an absent DEBUGLEVEL keeps all three.
  for (const Row& row : {Row{nullptr, "123"}, Row{"1", "1"}, Row{"2", "12"}, Row{"0", ""}}) {
    // Each row starts from no file, so it reads only its own lines.
    std::filesystem::remove(path_);
    if (row.level) {
      setenv("DEBUGLEVEL", row.level, 1);
    } else {
      unsetenv("DEBUGLEVEL");
    }
    for (int level = 1; level <= 3; ++level) fiscal::FISdebug(level, "%d", level);
    std::string text = Text();
    std::string digits;
    // Each line is "04/03-09:05:03: N\r\n"; the time's colons are not followed by a space, so the
    // only ": " is the one before the digit.
    for (size_t at = 0; (at = text.find(": ", at)) != std::string::npos; at += 2) digits += text[at + 2];
    EXPECT_EQ(digits, row.kept) << (row.level ? row.level : "absent");
  }
}

TEST_F(Trace, FileOf500000BytesTakesItsBackupNameAtTheNextMessage) {
  const std::string backup = (dir_ / "fiscal.l_g").string();
  std::ofstream(backup) << "older backup";
  // At 499999 bytes the message is appended without rotation, so the file still begins with 'a'.
  std::ofstream(path_, std::ios::binary) << std::string(499999, 'a');
  fiscal::FISdebug(1, "still here");
  EXPECT_FALSE(Text().starts_with("04/03"));  // 499999 bytes: no rotation yet
  // Cuts the appended line off, leaving exactly 500000 bytes, the size at which the next message
  // rotates.
  std::filesystem::resize_file(path_, 500000);
  fiscal::FISdebug(1, "new file");
  EXPECT_EQ(Text(), "04/03-09:05:03: new file\r\n");
  // The backup now holds the rotated 500000 bytes; the older backup was replaced.
  EXPECT_EQ(std::filesystem::file_size(backup), 500000u);
}

TEST_F(Trace, LongMessagesAreCutToTheLine) {
  fiscal::FISdebug(1, "%s", std::string(3000, 'x').c_str());
  std::string text = Text();
  // 16 bytes of stamp and ": ", 1005 of the 3000 x's and the CRLF: 1023 bytes in all.
  EXPECT_EQ(text.size(), 1023u);
  EXPECT_TRUE(text.ends_with("xx\r\n"));
}

TEST_F(Trace, ShortPathsAreNotTraced) { EXPECT_EQ(fiscal::debopen("x"), -1); }

TEST_F(Trace, ClosingAPortThatIsNotOpenOnlyTraces) {
  // Record 5 was never opened: the close writes one trace line and nothing else.
  fiscal::comClose(5);
  EXPECT_EQ(Text(), "04/03-09:05:03: Intento de cerrar puerto no abierto (Handler 5)\r\n");
}

TEST_F(Trace, MessagesOfTheLinkAreSingleBytes) {
  // Serial port 31 cannot be opened here; the trace names it by its index, 30.
  fiscal::OpenComFiscal(31, 0);
  fiscal::BusyWaitingMode(-1);
  fiscal::MemoryLine line;
  int h = fiscal::OpenMemoryFiscal(&line, 0);
  char buffer[fiscal::kAnswerBufferSize];
  int16_t a, b;
  if (!fiscal::Puertos[h].Semaphore.created()) {
    fiscal::UltimaRespuesta(h, buffer);
    fiscal::UltimoStatus(h, &a, &b);
    EXPECT_NE(Text().find("A\xFAn no se ha mandado ning\xFAn paquete\r\n"), std::string::npos);
    EXPECT_NE(Text().find("A\xA3n no se ha mandado ning\xA3n paquete\r\n"), std::string::npos);
  }
  fiscal::CloseComFiscal(h);
  fiscal::CleanUp();
  std::string text = Text();
  EXPECT_NE(text.find("Port err\xA2neo 30\r\n"), std::string::npos);
  EXPECT_NE(text.find("BusyWaitingMode ON\r\n"), std::string::npos);
  EXPECT_EQ(fiscal::BusyWaitingIsOn, 1);  // the memory open forced it on again
  // The record closed before CleanUp is not closed, nor traced, a second time.
  size_t first = text.find("CloseComFiscal: Cierro Handler");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("CloseComFiscal: Cierro Handler", first + 1), std::string::npos);
}

// Global, so each test clears it before installing the sink.
std::vector<std::string> Heard;
void Hear(const char* line) { Heard.emplace_back(line); }

// FILELOG naming a link or no regular file: the trace is lost, nothing the name leads to is
// touched, and the refusal is said once through the message sink.
class PlantedTrace : public Trace, public ::testing::WithParamInterface<testsupport::PlantedCase> {};

TEST_P(PlantedTrace, LosesTheMessagesAndSaysSoOnce) {
  // Puts at the trace path the planted kind of file before any message is written.
  testsupport::Plant(path_, GetParam().planted);
  Heard.clear();
  platform::SetMessageSink(Hear);
  fiscal::FISdebug(1, "uno");
  fiscal::FISdebug(1, "dos");
  platform::SetMessageSink(nullptr);
  EXPECT_TRUE(testsupport::Untouched(path_, GetParam().planted));
  ASSERT_EQ(Heard.size(), 1u);
  // Two messages, one refusal; the expected text ends with a newline that the sink's line does not
  // carry.
  EXPECT_EQ(Heard[0] + "\n", testsupport::Refusal(path_, GetParam().planted));
}

// FILELOG naming a terminal: refused once for what it is; nothing reaches the terminal.
TEST_F(Trace, ATerminalIsRefusedAndNeverWritten) {
  testsupport::PlantedTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  setenv("FILELOG", terminal.path().c_str(), 1);
  Heard.clear();
  platform::SetMessageSink(Hear);
  fiscal::FISdebug(1, "uno");
  fiscal::FISdebug(1, "dos");
  platform::SetMessageSink(nullptr);
  EXPECT_EQ(Heard, std::vector<std::string>{terminal.Refusal()});
  EXPECT_TRUE(terminal.Untouched());
}

// FILELOG holds whatever the environment gave: the refusal names it with its controls escaped.
TEST_F(Trace, ARefusedNameIsShownWithItsControlsEscaped) {
  // The name carries an escape, a screen-clearing sequence and a carriage return; as a directory
  // it is refused as no regular file.
  const std::string named = (dir_ / "fiscal").string() + "\x1b[2J\r.log";
  std::filesystem::create_directory(named);
  setenv("FILELOG", named.c_str(), 1);
  Heard.clear();
  platform::SetMessageSink(Hear);
  fiscal::FISdebug(1, "uno");
  platform::SetMessageSink(nullptr);
  EXPECT_EQ(Heard, std::vector<std::string>{(dir_ / "fiscal").string() +
                                            "\\x1b[2J\\r.log no es un archivo regular"});
}

// Each case gets its test name from PlantedName.
INSTANTIATE_TEST_SUITE_P(Names, PlantedTrace, ::testing::ValuesIn(testsupport::kPlantedCases),
                         testsupport::PlantedName);

}  // namespace
