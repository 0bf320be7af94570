// buscar-impresor run as a user runs it, on devices that the test gives: pseudo-terminals with
// the simulated printer, one that nobody answers, one another program holds, one of a group the
// user is outside of, a plain file. Never a device of the machine. The settings files are the
// test's own (testing/support/port_files.h). Only quick devices here: what the search says of
// each kind of device, with a driven clock, is search_test.cc's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/simprinter/simprinter.h"
#include "testing/tapebuilder/tape_builder.h"
#include "testing/support/outside_user.h"
#include "testing/support/port_files.h"
#include "testing/support/pseudo_terminal.h"
#include "testing/support/run_program.h"
#include "testing/support/scoped_env.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/started_program.h"
#include "testing/support/stop_signals.h"
#include "testing/support/terminal_screen.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Outcome;
using testsupport::ReadAll;

const std::string kProgram = BUSCAR_IMPRESOR_PROGRAM;
const std::string kModel = "KVR/LX-618QZB v1.00, registro ABC1234567";

class BuscarImpresor : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(printer_.StartPty(&error)) << error;
  }
  void PrinterAt(long rate) {
    printer_.Update([rate](simprinter::PrinterState& s) { s.line_rate = rate; });
  }
  Outcome Run(const std::string& args) { return testsupport::RunProgram(kProgram, args); }
  // The file that -g writes: the system's as root, else the user's.
  std::string Saved() const { return geteuid() == 0 ? files_.SystemPath() : files_.UserPath(); }
  // The test runs as root: the program is to run as nobody, outside the group dialout, in a
  // folder it may write in. Skips the test when it cannot.
  void ChangeToNobody() {
    std::string why;
    user_ = testsupport::FindOutsideUser(&why);
    if (!user_) GTEST_SKIP() << why;
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    if (!testsupport::UserMayReach(*user_, kProgram, X_OK) ||
        !testsupport::UserMayReach(*user_, dir_.path().string(), W_OK | X_OK)) {
      GTEST_SKIP() << "nobody cannot reach the program or the scratch folder";
    }
  }
  // Runs the program as nobody: its exit status (-1 when it did not exit), its output in
  // stdout.txt.
  int RunAsNobody(const std::vector<std::string>& args) {
    const int out = open("stdout.txt", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const testsupport::OutsideUser user = *user_;
    const pid_t pid = testsupport::StartProgram(kProgram, args, out, 0, [user] {
      if (!testsupport::BecomeOutsideUser(user)) _exit(125);
    });
    const int status = testsupport::WaitProgram(pid);
    close(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testsupport::ScratchDir dir_;
  testsupport::PortFiles files_{dir_.path()};
  testsupport::ScopedEnv locale_{"LC_ALL", "C"};
  testsupport::ScopedEnv com_{"FISCAL_COM1", nullptr};
  testsupport::ScopedEnv baud_{"FISCAL_BAUD1", nullptr};
  simprinter::SimPrinter printer_;
  std::optional<testsupport::OutsideUser> user_;
};

struct Usage {
  const char* name;
  const char* args;
};

const Usage kUsages[] = {
    {"UnknownOption", "-h"},       {"SaveWithoutPort", "-g"},  {"PortZero", "-g 0"},
    {"PortAbove30", "-g 31"},      {"PortNotANumber", "-g 1x"}, {"PortWithSign", "-g +1"},
};

class UsageError : public BuscarImpresor, public ::testing::WithParamInterface<Usage> {};

TEST_P(UsageError, PrintsTheUsageAndEndsWithOne) {
  const Outcome r = Run(GetParam().args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadAll("stderr.txt").rfind("Uso: " + kProgram + " [-s] [-g n] [dispositivo ...]\n", 0), 0u)
      << ReadAll("stderr.txt");
  EXPECT_TRUE(printer_.Log().empty());
}

INSTANTIATE_TEST_SUITE_P(CommandLines, UsageError, ::testing::ValuesIn(kUsages),
                         [](const ::testing::TestParamInfo<Usage>& p) { return std::string(p.param.name); });

// One line a device, in the order named; a printer found is status 0.
TEST_F(BuscarImpresor, OneLineADeviceAndStatusZeroForAPrinter) {
  testsupport::PseudoTerminal held;
  ASSERT_TRUE(held.ok());
  const int holder = open(held.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  std::ofstream("puerto.txt") << "no es un terminal\n";
  const Outcome r = Run(held.path() + " puerto.txt " + printer_.SlavePath());
  close(holder);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, held.path() + ": en uso por otro programa\n" + (dir_.path() / "puerto.txt").string() +
                       ": no es un puerto serie\n" + printer_.SlavePath() + ": 9600 baudios, " +
                       kModel + "\n");
  EXPECT_EQ(ReadAll("stderr.txt"), "");
}

TEST_F(BuscarImpresor, NoPrinterIsStatusTwo) {
  std::ofstream("puerto.txt") << "no es un terminal\n";
  const Outcome r = Run("puerto.txt -g 1");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, (dir_.path() / "puerto.txt").string() + ": no es un puerto serie\n");
  EXPECT_FALSE(fs::exists(Saved()));
}

// A device of a group the user is outside of: skipped, with the advice of the port lines.
TEST_F(BuscarImpresor, ADeviceOfAGroupTheUserIsOutsideOfIsSkippedWithTheAdvice) {
  ChangeToNobody();
  if (IsSkipped()) return;
  testsupport::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(chown(pty.path().c_str(), 0, user_->dialout), 0);
  ASSERT_EQ(chmod(pty.path().c_str(), 0660), 0);
  EXPECT_EQ(RunAsNobody({pty.path()}), 2);
  EXPECT_EQ(ReadAll("stdout.txt"),
            pty.path() + ": no se puede abrir: Permission denied\nEl usuario nobody no est\xA0 en el "
            "grupo dialout de " + pty.path() + ": sudo usermod -aG dialout nobody, y vuelva a entrar\n");
}

// -g writes the file that every tool then reads: fandrel downloads from the printer saved, at
// the rate saved, with no variable.
TEST_F(BuscarImpresor, WhatItSavesIsWhatFandrelThenUses) {
  PrinterAt(115200);
  printer_.Update([](simprinter::PrinterState& s) {
    s.zs.resize(1);
    ASSERT_TRUE(simprinter::UseNewKey(s.audit));
    tapebuilder::Z tape(1, 0x05012008);
    tape.Documents("4{ 16{ 17=\"FACTURA\" 19=1 20=\"05/01/2008\" } }");
    s.audit.tapes[1] = {"080101", std::string(tape.bytes().begin(), tape.bytes().end())};
  });
  const Outcome r = Run("-g 1 " + printer_.SlavePath());
  EXPECT_EQ(r.status, 0) << ReadAll("stderr.txt");
  EXPECT_EQ(r.out, printer_.SlavePath() + ": 115200 baudios, " + kModel + "\nGuardado en " +
                       Saved() + ": COM1=" + printer_.SlavePath() + ", BAUD1=115200\n");
  const Outcome fandrel = testsupport::RunProgram(FANDREL_PROGRAM, "1 z 1 1");
  EXPECT_EQ(fandrel.status, 0) << fandrel.out << ReadAll("stderr.txt");
  EXPECT_EQ(ReadAll("stderr.txt"), "");
  EXPECT_TRUE(fs::exists("audit.dat"));
}

// Run by a user who is not root, it saves into that user's file.
TEST_F(BuscarImpresor, AUserWhoIsNotRootSavesIntoTheUsersFile) {
  ChangeToNobody();
  if (IsSkipped()) return;
  ASSERT_EQ(chmod(printer_.SlavePath().c_str(), 0666), 0);
  EXPECT_EQ(RunAsNobody({"-g", "3", printer_.SlavePath()}), 0) << ReadAll("stderr.txt");
  EXPECT_EQ(ReadAll(files_.UserPath()), "[Puertos]\nCOM3=" + printer_.SlavePath() + "\nBAUD3=9600\n");
  EXPECT_FALSE(fs::exists(files_.SystemPath()));
}

// On a terminal the status line shows the device and the rate being tried; the lines stay.
TEST_F(BuscarImpresor, OnATerminalAStatusLineShowsWhatIsTried) {
  const Outcome r = testsupport::RunOnTerminal(kProgram, printer_.SlavePath(), 200);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(testsupport::ScreenLines(r.out),
            std::vector<std::string>{printer_.SlavePath() + ": 9600 baudios, " + kModel});
  EXPECT_NE(r.out.find("\rProbando " + printer_.SlavePath() + " a 9600 baudios"), std::string::npos)
      << r.out;
}

// A stop in the middle of the search ends the run at once, with the signal's status, and leaves
// the settings file as it was.
class StopMidSearch : public BuscarImpresor, public ::testing::WithParamInterface<int> {};

TEST_P(StopMidSearch, LeavesTheFileAsItWas) {
  const std::string before = "[Puertos]\r\nCOM1=/dev/ttyUSB7\r\n";
  testsupport::PortFiles::Write(Saved(), before, 0644);
  testsupport::PseudoTerminal nobody;
  ASSERT_TRUE(nobody.ok());
  const pid_t pid = testsupport::StartProgram(kProgram, {"-g", "1", nobody.path()});
  // The status request has reached the line: the search is under way.
  pollfd fd{nobody.master(), POLLIN, 0};
  ASSERT_TRUE(testsupport::WaitUntil([&] { return poll(&fd, 1, 0) > 0; }));
  ASSERT_EQ(kill(pid, GetParam()), 0);
  const int status = testsupport::WaitProgram(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_EQ(ReadAll(Saved()), before);
  EXPECT_FALSE(fs::exists(Saved() + ".tmp"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopMidSearch, testsupport::StopSignals(), testsupport::SignalName);

}  // namespace
