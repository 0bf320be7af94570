// wostrel run as a program against the simulated printer on a pty.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "host/tests/printer_fields.h"
#include "testing/simprinter/paced_relay.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/line_rate_texts.h"
#include "testing/support/console_locales.h"
#include "testing/support/pseudo_terminal.h"
#include "testing/support/record_files_in.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/started_program.h"
#include "testing/support/stop_signals.h"
#include "testing/support/terminal_screen.h"
#include "testing/support/adapter_line.h"
#include "tools/common/tests/stepping_clock.h"

namespace {

const std::string kProgram = WOSTREL_PROGRAM;
const std::string kSteppingProgram = WOSTREL_STEPPING_CLOCK;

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

TEST_F(WostrelTest, DownloadsTheLogAtTheRateSet) {
  sim_.Update([](simprinter::PrinterState& s) { s.line_rate = 115200; });
  testsupport::ScopedEnv baud("FISCAL_BAUD5", "115200");
  SetLog({"uno\r\n", "dos\r\n"});
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, version_line_ + "\r|\r/");
  EXPECT_EQ(ReadAll("log.txt"), "uno\r\ndos\r\n");
  EXPECT_EQ(ReadAll("stderr.txt"), "");
}

TEST_F(WostrelTest, ALineRateThatIsNoRateOpensNothing) {
  testsupport::ScopedEnv baud("FISCAL_BAUD5", "96OO");
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error abriendo puerto 5\n");
  EXPECT_EQ(ReadAll("stderr.txt"), testsupport::RateRefusal(5, "96OO"));
  EXPECT_TRUE(sim_.Log().empty());
}

struct CheckCase {
  const char* name;
  simprinter::FaultRule fault;  // of the status requests
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class WostrelCheckTest : public WostrelTest, public ::testing::WithParamInterface<CheckCase> {};

// The connection check tries as every command does: a damaged answer (and its damaged resend) is
// read again, a request the printer refuses or whose answer never ends is sent again. The log
// comes as ever, and nothing is said.
TEST_P(WostrelCheckTest, GoesOnThroughWhatTheLineDamaged) {
  testsupport::ScopedEnv locale("LC_ALL", "C");
  sim_.AddFault(GetParam().fault);
  SetLog({"uno\r\n"});
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(ReadAll("log.txt"), "uno\r\n");
  EXPECT_EQ(ReadAll("stderr.txt"), "");
}

const CheckCase kChecks[] = {
    {"ADamagedAnswer", printertest::DamagedStatusAnswer(2)},
    {"ItsResendDamagedToo", printertest::DamagedStatusAnswer(2).Value(1)},
    {"NakToTheFirstAndSecond",
     simprinter::FaultRule(simprinter::Fault::kNakInsteadOfAnswer).OnCommand('*').Times(2)},
    {"AnAnswerWithoutItsEnd",
     simprinter::FaultRule(simprinter::Fault::kMissingEtx).OnCommand('*').From(2)},
};

INSTANTIATE_TEST_SUITE_P(Check, WostrelCheckTest, ::testing::ValuesIn(kChecks),
                         [](const ::testing::TestParamInfo<CheckCase>& p) {
                           return std::string(p.param.name);
                         });

// A check that fails after the printer has answered: the check's reason, then wostrel's line.
TEST_F(WostrelTest, ACheckRefusedAfterAnAnswerSaysWhy) {
  testsupport::ScopedEnv locale("LC_ALL", "C");
  sim_.AddFault(simprinter::FaultRule(simprinter::Fault::kNakInsteadOfAnswer)
                    .OnCommand('*')
                    .From(2)
                    .Times(simprinter::kForever));
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error abriendo puerto 5\n");
  EXPECT_EQ(ReadAll("stderr.txt"), testsupport::kDamagedAnswers);
  EXPECT_FALSE(std::filesystem::exists("log.txt"));
}

// Answers that come damaged even when resent: the run says so, with no hint about the rate.
TEST_F(WostrelTest, AnswersDamagedAgainAreSaidToBe) {
  testsupport::ScopedEnv locale("LC_ALL", "C");
  sim_.AddFault(printertest::DamagedStatusAnswers());
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error abriendo puerto 5\n");
  EXPECT_EQ(ReadAll("stderr.txt"), testsupport::kDamagedAnswers);
  EXPECT_FALSE(std::filesystem::exists("log.txt"));
}

TEST_F(WostrelTest, RefusedFirstBlockEmptiesAnOldFile) {
  { std::ofstream("log.txt") << "old log"; }
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, version_line_);
  EXPECT_EQ(ReadAll("log.txt"), "");
}

// The line that names where a reading no second reading confirms went, and why.
std::string Unconfirmed(const std::string& why) {
  return "El log le\xA1" "do no est\xA0 confirmado por una segunda lectura (" + why +
         "): queda en log.txt.sin-confirmar (log.txt no se reemplaza)\n";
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
// fails, no log.txt is written (there was none), and the two blocks that came go beside it.
TEST_P(WostrelBrokenLogTest, FailsKeepingWhatCame) {
  SetLog({"uno\r\n", "dos\r\n", "tres\r\n", "cuatro\r\n"});
  sim_.AddFault(GetParam().fault);
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, version_line_ + "\r|\n" + kProgram + ": Error de ejecucion en comando (" +
                       GetParam().context + ")\n" + Unconfirmed("la lectura se interrumpi\xA2"));
  EXPECT_FALSE(std::filesystem::exists("log.txt"));
  EXPECT_EQ(ReadAll("log.txt.sin-confirmar"), "uno\r\ndos\r\n");
  EXPECT_FALSE(std::filesystem::exists("log.txt.tmp"));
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

// Three next blocks in each reading ("dos", "tres", then the refusal that ends the log): the
// n-th next-block command of the run is block 1 + (n - 1) % 3 of reading 1 + (n - 1) / 3.
simprinter::FaultRule Damage(int next_block, const char* text) {
  return simprinter::FaultRule(simprinter::Fault::kReplaceFields)
      .OnCommand(0xAB)
      .From(next_block)
      .Text(text);
}

struct ReadingsCase {
  const char* name;
  std::vector<simprinter::FaultRule> faults;
  int status;
  const char* spinner;   // the spinner steps that are shown
  std::string message;   // after the spinner's line
  const char* log;       // what log.txt holds after the run
  const char* aside;     // what log.txt.sin-confirmar holds, or null when there is none
};

void PrintTo(const ReadingsCase& c, std::ostream* os) { *os << c.name; }

class WostrelReadingsTest : public WostrelTest,
                            public ::testing::WithParamInterface<ReadingsCase> {};

// A block that reads otherwise in another reading was damaged on the way in one of them: a third
// reading tells which. Without two readings alike the log cannot pass for the printer's: the old
// log.txt stays, and the first reading goes beside it, named.
TEST_P(WostrelReadingsTest, TwoReadingsAlikeAreTheLog) {
  const ReadingsCase& c = GetParam();
  { std::ofstream("log.txt") << "old log"; }
  SetLog({"uno", "dos", "tres"});
  for (const simprinter::FaultRule& fault : c.faults) sim_.AddFault(fault);
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, version_line_ + c.spinner + c.message);
  EXPECT_EQ(ReadAll("log.txt"), c.log);
  EXPECT_EQ(std::filesystem::exists("log.txt.sin-confirmar"), c.aside != nullptr);
  if (c.aside != nullptr) {
    EXPECT_EQ(ReadAll("log.txt.sin-confirmar"), c.aside);
  }
  EXPECT_FALSE(std::filesystem::exists("log.txt.tmp"));
}

// No two of the three readings agree.
const std::string kDiffer = "\n" + kProgram +
                            ": Respuesta inv\xA0lida (Las tres lecturas del log difieren entre "
                            "s\xA1 (transferencia corrupta))\n";
const std::string kSilentLine = "\n" + kProgram +
                                ": Error de ejecucion en comando (Error de comunicaciones)\n";

const ReadingsCase kReadings[] = {
    {"FirstDamaged", {Damage(1, "dis")}, 0, "\r|\r/\r-\r\\\r|\r/", "", "unodostres", nullptr},
    {"SecondDamaged", {Damage(4, "dis")}, 0, "\r|\r/\r-\r\\\r|\r/", "", "unodostres", nullptr},
    {"ThirdSidesWithNeither", {Damage(4, "dis"), Damage(7, "das")}, 2, "\r|\r/\r-\r\\\r|\r/",
     kDiffer + Unconfirmed("las tres lecturas difieren"), "old log", "unodostres"},
    // Two readings that differ and no third: neither can pass for the log.
    {"ThirdUnanswered",
     {Damage(4, "dis"),
      simprinter::FaultRule(simprinter::Fault::kHangUp).OnCommand(0xAB).From(7)},
     2, "\r|\r/\r-\r\\", kSilentLine + Unconfirmed("las dos lecturas difieren y la tercera fall\xA2"),
     "old log", "unodostres"},
    // The first reading whole, and no second one to confirm it.
    {"SecondUnanswered",
     {simprinter::FaultRule(simprinter::Fault::kHangUp).OnCommand(0xAB).From(5)}, 2,
     "\r|\r/\r-", kSilentLine + Unconfirmed("la segunda lectura fall\xA2"), "old log", "unodostres"},
    // The first reading damaged past the link's sum, and the second failing: the damaged reading
    // is only set aside.
    {"FirstDamagedSecondUnanswered",
     {Damage(1, "dis"), simprinter::FaultRule(simprinter::Fault::kHangUp).OnCommand(0xAB).From(4)},
     2, "\r|\r/", kSilentLine + Unconfirmed("la segunda lectura fall\xA2"), "old log", "unodistres"},
    // The first reading cut short: what came is set aside.
    {"FirstUnanswered",
     {simprinter::FaultRule(simprinter::Fault::kHangUp).OnCommand(0xAB).From(2)}, 2, "\r|",
     kSilentLine + Unconfirmed("la lectura se interrumpi\xA2"), "old log", "unodos"},
    // Nothing came: nothing to set aside.
    {"NothingCame",
     {simprinter::FaultRule(simprinter::Fault::kHangUp).OnCommand(0xAA)}, 2, "",
     kProgram + ": Error de ejecucion en comando (Error de comunicaciones)\n", "old log", nullptr},
};

// The name beside log.txt is replaced as a whole: a link planted under it is replaced, and the file
// it pointed to is not touched; log.txt stays as it was.
TEST_F(WostrelTest, ALinkInThePlaceOfTheNameBesideIsReplaced) {
  { std::ofstream("log.txt") << "old log"; }
  { std::ofstream("victim") << "keep me"; }
  ASSERT_EQ(::symlink("victim", "log.txt.sin-confirmar"), 0);
  SetLog({"uno", "dos", "tres"});
  sim_.AddFault(simprinter::FaultRule(simprinter::Fault::kHangUp).OnCommand(0xAB).From(5));
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(ReadAll("log.txt"), "old log");
  EXPECT_EQ(ReadAll("victim"), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink("log.txt.sin-confirmar"));
  EXPECT_EQ(ReadAll("log.txt.sin-confirmar"), "unodostres");
}

// A log.txt that is no regular file (a terminal here) is written straight: a reading that nothing
// confirms is not written there, and has no name beside it.
TEST_F(WostrelTest, AnUnconfirmedReadingGoesToNoDevice) {
  testsupport::PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  ASSERT_EQ(::symlink(terminal.path().c_str(), "log.txt"), 0);
  SetLog({"uno", "dos", "tres"});
  sim_.AddFault(simprinter::FaultRule(simprinter::Fault::kHangUp).OnCommand(0xAB).From(5));
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, version_line_ + "\r|\r/\r-" + kSilentLine +
                       "El log le\xA1" "do no est\xA0 confirmado por una segunda lectura (la segunda "
                       "lectura fall\xA2): no se escribe en log.txt\n");
  EXPECT_TRUE(std::filesystem::is_symlink("log.txt"));
  EXPECT_FALSE(std::filesystem::exists("log.txt.sin-confirmar"));
}

INSTANTIATE_TEST_SUITE_P(Readings, WostrelReadingsTest, ::testing::ValuesIn(kReadings),
                         [](const ::testing::TestParamInfo<ReadingsCase>& p) {
                           return std::string(p.param.name);
                         });

class WostrelLocaleTest : public WostrelTest,
                          public ::testing::WithParamInterface<testsupport::ConsoleLocale> {};

// The usage text and the messages on the standard output in the locale's charset; log.txt has
// the printer's bytes whatever the locale.
TEST_P(WostrelLocaleTest, TextsFollowTheLocaleAndTheLogKeepsItsBytes) {
  const testsupport::ConsoleLocale& locale = GetParam();
  testsupport::InLocale in(locale);
  Outcome usage = Wostrel("");
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out, testsupport::Shown("\n" + kProgram + " versi\xA2n : 1.00\n\nUso: " +
                                              kProgram + " puerto\n     puerto: 1 a 30\n",
                                          locale));
  SetLog({"a\r\nb", "\x80\xFE\xA2", "\xF1" "f"});
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, version_line_ + "\r|\r/\r-\r\\");
  EXPECT_EQ(ReadAll("log.txt"), "a\r\nb\x80\xFE\xA2\xF1" "f");
  sim_.AddFault(Damage(4, "dis"));
  sim_.AddFault(Damage(7, "das"));
  Outcome differ = Wostrel("5");
  EXPECT_EQ(differ.status, 2);
  EXPECT_EQ(differ.out, version_line_ + "\r|\r/\r-\r\\\r|\r/" +
                            testsupport::Shown(kDiffer + Unconfirmed("las tres lecturas difieren"),
                                               locale));
  EXPECT_EQ(ReadAll("log.txt.sin-confirmar"), "a\r\nb\x80\xFE\xA2\xF1" "f");
}

// Three readings, none alike, on a terminal: the status line of the third (ASCII) stays as it
// stood, and the message, in the locale's charset, follows on its own line.
TEST_P(WostrelLocaleTest, OnATerminalAFailureComesOnALineOfItsOwn) {
  testsupport::InLocale in(GetParam());
  SetLog({"uno", "dos", "tres"});
  sim_.AddFault(Damage(4, "dis"));
  sim_.AddFault(Damage(7, "das"));
  Outcome r = testsupport::RunOnTerminal(kProgram, "5", 100);
  EXPECT_EQ(r.status, 2) << r.out;
  const std::vector<std::string> screen = testsupport::ScreenLines(r.out);
  ASSERT_EQ(screen.size(), 4u) << r.out;
  EXPECT_EQ(screen[0], "Impresor KVR/LX-618QZB v1.00");
  EXPECT_TRUE(std::regex_match(screen[1], std::regex(R"(lectura 3  3 bloques  10 B(  .*)?)")))
      << screen[1];
  EXPECT_EQ(screen[2] + "\n", testsupport::Shown(kDiffer.substr(1), GetParam()));
  EXPECT_EQ(screen[3] + "\n",
            testsupport::Shown(Unconfirmed("las tres lecturas difieren"), GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Locales, WostrelLocaleTest, ::testing::ValuesIn(testsupport::kConsoleLocales),
                         testsupport::ConsoleLocaleName);

// A full disk (a folder where no file may grow): the blocks cannot be kept, and the run says so.
TEST_F(WostrelTest, FullDisk) {
  SetLog({"uno", "dos"});
  Outcome r = testsupport::RunProgramWithFileLimit(kProgram, "5", 0);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, version_line_ + "\r|\r/\nError escribiendo log.txt\n");
}

// The same for a reading that goes beside log.txt: the old log.txt stays, and nothing is left.
TEST_F(WostrelTest, FullDiskForAnUnconfirmedReading) {
  { std::ofstream("log.txt") << "old log"; }
  SetLog({"uno", "dos"});
  sim_.AddFault(simprinter::FaultRule(simprinter::Fault::kHangUp).OnCommand(0xAB).From(3));
  Outcome r = testsupport::RunProgramWithFileLimit(kProgram, "5", 0);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, version_line_ + "\r|" + kSilentLine + "Error escribiendo log.txt.sin-confirmar\n");
  EXPECT_EQ(ReadAll("log.txt"), "old log");
  EXPECT_FALSE(std::filesystem::exists("log.txt.sin-confirmar"));
  EXPECT_FALSE(std::filesystem::exists("log.txt.tmp"));
}

TEST_F(WostrelTest, UnwritableLogFile) {
  std::filesystem::create_directory("log.txt");
  SetLog({"x"});
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, version_line_ + "Error abriendo log.txt: " + std::strerror(EISDIR) + "\n");
}

// A log of many blocks over a 9600-baud line, and the log.txt of an earlier run.
class WostrelStopTest : public WostrelTest {
 protected:
  void SetUp() override {
    WostrelTest::SetUp();
    SetLog(std::vector<std::string>(40, "una linea del log del impresor\r\n"));
    { std::ofstream("log.txt") << "old log"; }
  }

  void Pace() {
    line_ = std::make_unique<simprinter::PacedRelay>(sim_.SlavePath(), 9600);
    port_.Point(line_->Path());
  }

  static void ExpectTheOldLog() {
    EXPECT_EQ(ReadAll("log.txt"), "old log");
    EXPECT_FALSE(std::filesystem::exists("log.txt.tmp"));
  }

  std::unique_ptr<simprinter::PacedRelay> line_;
};

class WostrelSignalTest : public WostrelStopTest, public ::testing::WithParamInterface<int> {};

TEST_P(WostrelSignalTest, AStopMidDownloadLeavesTheOldLog) {
  Pace();
  const pid_t pid = testsupport::StartProgram(kProgram, {"5"});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return sim_.CountExecuted(0xAB) >= 3; }));
  EXPECT_TRUE(std::filesystem::exists("log.txt.tmp"));
  kill(pid, GetParam());
  const int status = testsupport::WaitProgram(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << ReadAll("stderr.txt");
  EXPECT_EQ(WTERMSIG(status), GetParam());
  ExpectTheOldLog();
}

INSTANTIATE_TEST_SUITE_P(Signals, WostrelSignalTest, testsupport::StopSignals(),
                         testsupport::SignalName);

// Runs wostrel with a standard output whose reader is gone; its wait status.
int WithClosedOutput(const std::string& port) {
  return testsupport::RunWithUnreadOutput(kProgram, {port});
}

// A spinner that nobody sees ends the download at its first step: the old log stays.
TEST_F(WostrelStopTest, AClosedStandardOutputEndsTheDownload) {
  const int status = WithClosedOutput("5");
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(ReadAll("stderr.txt"), "Error escribiendo la salida est\xA0ndar\n");
  EXPECT_EQ(sim_.CountExecuted(0xAB), 1);
  ExpectTheOldLog();
}

// With the standard output gone, what the tool has to say goes to the standard error.
TEST(WostrelNoPrinterTest, AMessageGoesToTheStandardErrorWhenTheOutputIsClosed) {
  testsupport::ScratchDir dir;
  printertest::PortVariable port(9);
  port.Point("/nonexistent/tty");
  const int status = WithClosedOutput("9");
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(testsupport::MarkAdapterLine(ReadAll("stderr.txt")),
            "No se puede abrir el puerto 9 (/nonexistent/tty, de FISCAL_COM9): No such file or directory\n" +
                testsupport::kAdapterMark + "Error abriendo puerto 9\n");
}

// --- On a terminal and in a pipe ---------------------------------------------------------------

// Twelve blocks of 60 bytes over a 9600-baud line, read twice: about two seconds.
class WostrelPacedTest : public WostrelTest {
 protected:
  void SetUp() override {
    WostrelTest::SetUp();
    SetLog(std::vector<std::string>(12, std::string(58, 'x') + "\r\n"));
    line_ = std::make_unique<simprinter::PacedRelay>(sim_.SlavePath(), 9600);
    port_.Point(line_->Path());
  }

  std::unique_ptr<simprinter::PacedRelay> line_;
};

// Twelve blocks of 60 bytes, read twice, on a terminal by the test build whose status line reads a
// clock that moves on a quarter of a second at each reading: every block is due for a rewrite,
// on a machine however fast or loaded.
class WostrelSteppedTest : public WostrelTest {
 protected:
  void SetUp() override {
    WostrelTest::SetUp();
    SetLog(std::vector<std::string>(12, std::string(58, 'x') + "\r\n"));
  }
};

TEST_F(WostrelSteppedTest, OnATerminalOneStatusLineStandsForTheSpinner) {
  Outcome r = testsupport::RunOnTerminal(
      std::string(testsupport::kSteppingClock) + "=0.25 " + kSteppingProgram, "5", 100);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> texts = testsupport::StatusTexts(r.out);
  // A text for each block of both readings, then the totals.
  ASSERT_EQ(texts.size(), 2 * 12 + 1u) << r.out;
  const std::regex reading(R"((lectura 2  )?([0-9]+) bloques?  ([0-9]+) B  [0-9,]+ k?B/s)");
  bool second = false;
  for (size_t i = 0; i + 1 < texts.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(texts[i], m, reading)) << texts[i];
    // The second reading follows the first, and the bytes are those of the blocks read.
    if (m[1].matched) second = true;
    EXPECT_EQ(m[1].matched, second) << texts[i];
    EXPECT_EQ(std::stoul(m[3]), 60 * std::stoul(m[2])) << texts[i];
  }
  EXPECT_TRUE(second);
  EXPECT_EQ(texts.front().rfind("1 bloque  60 B  ", 0), 0u) << texts.front();
  EXPECT_TRUE(std::regex_match(texts.back(),
                               std::regex(R"(12 bloques, 720 B en [0-9]+:[0-9]{2}, 2 lecturas)")))
      << texts.back();
  EXPECT_EQ(testsupport::ScreenLines(r.out),
            (std::vector<std::string>{"Impresor KVR/LX-618QZB v1.00", texts.back()}));
  EXPECT_EQ(ReadAll("log.txt").size(), 720u);
}

TEST_F(WostrelPacedTest, IntoAPipeTheSpinnerTurnsAsEver) {
  Outcome r = Wostrel("5");
  EXPECT_EQ(r.status, 0) << r.out;
  std::string spinner;
  for (int step = 0; step < 22; ++step) spinner += std::string("\r") + "|/-\\"[step % 4];
  EXPECT_EQ(r.out, version_line_ + spinner);
}

}  // namespace
