// How mirkalo ends when its files are not files, when it is stopped in the middle of a copy and
// when its standard output goes nowhere: none of the run's own files is left, and the plain
// file keeps its old text unless copies were printed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "testing/simprinter/paced_relay.h"
#include "testing/support/started_program.h"
#include "testing/support/stop_signals.h"
#include "tools/mirkalo/tests/mirkalo_run.h"
#include "tools/mirkalo/tests/sample_documents.h"

namespace {

using mirkalotest::Outcome;
using mirkalotest::ReadAll;
using simprinter::Fault;
using simprinter::FaultRule;

const char kOld[] = "the previous run's copies\r\n";

class MirkaloStopTest : public mirkalotest::MirkaloTest {
 protected:
  void SetUp() override {
    MirkaloTest::SetUp();
    PutZ(1, mirkalotest::SampleDay());
    std::ofstream("copias.txt") << kOld;
  }

  // Nothing of the run's own is left, and the plain file holds its old text.
  static void ExpectNothingLeft() {
    EXPECT_FALSE(std::filesystem::exists("copy.aud"));
    EXPECT_FALSE(std::filesystem::exists("strings.aud"));
    EXPECT_FALSE(std::filesystem::exists("copias.txt.tmp"));
    EXPECT_EQ(ReadAll("copias.txt"), kOld);
  }
};

class MirkaloSignalTest : public MirkaloStopTest, public ::testing::WithParamInterface<int> {};

TEST_P(MirkaloSignalTest, AStopInTheMiddleOfAPacedCopyLeavesNothing) {
  simprinter::PacedRelay line(sim_.SlavePath(), 9600);
  port_.Point(line.Path());
  const pid_t pid = testsupport::StartProgram(mirkalotest::kProgram, {"-p", "1", "-o", "copias.txt"});
  ASSERT_GT(pid, 0);
  // A few lines into the first copy.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return sim_.CountExecuted(0x49) >= 3; }));
  EXPECT_TRUE(std::filesystem::exists("copy.aud"));
  EXPECT_TRUE(std::filesystem::exists("copias.txt.tmp"));
  kill(pid, GetParam());
  const int status = testsupport::WaitProgram(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << Err();
  EXPECT_EQ(WTERMSIG(status), GetParam());
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Signals, MirkaloSignalTest, testsupport::StopSignals(),
                         testsupport::SignalName);

// A tape that will not prove itself, stopped while it comes: nothing is set aside, and the old
// files stay.
TEST_F(MirkaloStopTest, AStopInTheMiddleOfADoubtfulDownloadSetsNothingAside) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.damaged_after_signing = {1}; });
  { std::ofstream("audit.dat") << "old audit"; }
  { std::ofstream("key.asc") << "old key"; }
  simprinter::PacedRelay line(sim_.SlavePath(), 9600);
  port_.Point(line.Path());
  const pid_t pid = testsupport::StartProgram(mirkalotest::kProgram, {"-p", "1", "-o", "copias.txt"});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return sim_.CountExecuted(0xA3) >= 2; }));
  EXPECT_TRUE(std::filesystem::exists("audit.dat.tmp"));
  kill(pid, SIGTERM);
  const int status = testsupport::WaitProgram(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << Err();
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_FALSE(std::filesystem::exists("audit.dat.tmp"));
  EXPECT_FALSE(std::filesystem::exists("key.asc.tmp"));
  EXPECT_FALSE(std::filesystem::exists("audit.dat.no-autentica"));
  EXPECT_FALSE(std::filesystem::exists("key.asc.no-autentica"));
  ExpectNothingLeft();
}

// Progress that nobody reads is a failed write: the run ends with 2 once the copy under way is
// closed, and the plain file holds the copies printed, or its old text when there are none.
TEST_F(MirkaloStopTest, AStandardOutputClosedEarlyIsAFailedWrite) {
  const int status = testsupport::RunWithUnreadOutput(mirkalotest::kProgram,
                                                      {"-p", "1", "-v", "-o", "copias.txt"});
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(Err(), "Error escribiendo la salida est\xA0ndar\n");
  for (const simprinter::CopyDocument& copy : sim_.State().copy_documents) {
    EXPECT_TRUE(copy.closed);
  }
  const mirkalotest::Copies printed = mirkalotest::ParseCopies(CopyRecord());
  EXPECT_EQ(ReadAll("copias.txt"), printed.empty() ? kOld : mirkalotest::PlainOf(printed));
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
  EXPECT_FALSE(std::filesystem::exists("copias.txt.tmp"));
}

TEST_F(MirkaloStopTest, AFailedDownloadLeavesTheOldText) {
  sim_.AddFault(FaultRule(Fault::kFiscalBits).OnCommand(0xA2).Bits(1u << 4).WithoutRunning());
  Outcome r = Run("-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err().rfind("Obteniendo jornadas", 0), 0u) << Err();
  ExpectNothingLeft();
}

TEST_F(MirkaloStopTest, AFinishedRunReplacesTheText) {
  Outcome r = Run("-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_NE(ReadAll("copias.txt"), kOld);
  EXPECT_EQ(ReadAll("copias.txt"), mirkalotest::PlainOf(mirkalotest::ParseCopies(CopyRecord())));
  EXPECT_FALSE(std::filesystem::exists("copias.txt.tmp"));
}

// --- Two runs at once -------------------------------------------------------------------------

// A second printer on port 2 for the second run. The first run's standard output is full from
// the start: it holds its files until the test reads it, so it is certainly under way while the
// second one runs.
class MirkaloTwoRunsTest : public MirkaloStopTest {
 protected:
  void SetUp() override {
    MirkaloStopTest::SetUp();
    std::string error;
    ASSERT_TRUE(other_.StartPty(&error)) << error;
    other_port_.Point(other_.SlavePath());
  }

  pid_t StartFirst() {
    const pid_t pid = testsupport::StartProgram(mirkalotest::kProgram, {"-p", "1", "-o", "copias.txt"},
                                                first_out_.write_end());
    first_out_.CloseWriteEnd();
    return pid;
  }

  // The first run ends well, its copies printed and in the plain file.
  void ExpectFirstEndsWhole(pid_t pid) {
    first_out_.Drain();
    const int status = testsupport::WaitProgram(pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll("copias.txt"), mirkalotest::PlainOf(mirkalotest::ParseCopies(CopyRecord())));
    EXPECT_FALSE(std::filesystem::exists("copias.txt.tmp"));
    EXPECT_FALSE(std::filesystem::exists("copy.aud"));
    EXPECT_FALSE(std::filesystem::exists("strings.aud"));
  }

  // The second run asked its printer for no audit and printed nothing.
  void ExpectSecondTouchedNothing(const Outcome& second) {
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(other_.CountExecuted(0xA2), 0);
    EXPECT_TRUE(other_.State().copy_documents.empty());
  }

  simprinter::SimPrinter other_;
  printertest::PortVariable other_port_{2};
  testsupport::FullPipe first_out_;
};

TEST_F(MirkaloTwoRunsTest, ASecondRunInTheSameFolderIsRefusedAndTouchesNothing) {
  const pid_t first = StartFirst();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(testsupport::WaitForFile("copias.txt.tmp"));
  Outcome second = Run("-p 2 -o otras.txt");
  EXPECT_EQ(second.status, 4);
  EXPECT_EQ(Err(), "copy.aud est\xA0 en uso por otro proceso\n");
  ExpectSecondTouchedNothing(second);
  EXPECT_FALSE(std::filesystem::exists("otras.txt"));
  EXPECT_FALSE(std::filesystem::exists("otras.txt.tmp"));
  ExpectFirstEndsWhole(first);
}

TEST_F(MirkaloTwoRunsTest, ASecondRunWritingTheSamePlainFileIsRefusedAndTouchesNothing) {
  std::filesystem::create_directory("b");
  const pid_t first = StartFirst();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(testsupport::WaitForFile("copias.txt.tmp"));
  Outcome second =
      testsupport::RunProgram("cd b && " + mirkalotest::kProgram, "-p 2 -o ../copias.txt");
  EXPECT_EQ(second.status, 2);
  EXPECT_EQ(ReadAll("b/stderr.txt"), "../copias.txt.tmp est\xA0 en uso por otro proceso\n");
  ExpectSecondTouchedNothing(second);
  EXPECT_FALSE(std::filesystem::exists("b/copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("b/audit.dat"));
  ExpectFirstEndsWhole(first);
}

// --- A file-size limit -------------------------------------------------------------------------

// Under ulimit -f, with SIGXFSZ at its default: a file that reaches the limit is a failed write,
// said as a full folder is said, and nothing is left.
class MirkaloFileLimitTest : public MirkaloStopTest {
 protected:
  int RunLimited(rlim_t limit) {
    const pid_t pid = testsupport::StartProgram(
        mirkalotest::kProgram, {"-p", "1", "-o", "copias.txt"}, -1, 0, [limit] {
          const rlimit bytes{limit, limit};
          if (setrlimit(RLIMIT_FSIZE, &bytes) != 0) _exit(126);
        });
    return testsupport::WaitProgram(pid);
  }
};

TEST_F(MirkaloFileLimitTest, ADownloadPastTheLimitFailsAndLeavesNothing) {
  // The download's header fits, its data does not.
  const int status = RunLimited(12 * 1024);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(Err().rfind("Obteniendo jornadas", 0), 0u) << Err();
  EXPECT_NE(Err().find("Error escribiendo audit.dat"), std::string::npos) << Err();
  EXPECT_FALSE(std::filesystem::exists("audit.dat"));
  EXPECT_FALSE(std::filesystem::exists("audit.dat.tmp"));
  EXPECT_FALSE(std::filesystem::exists("key.asc.tmp"));
  EXPECT_TRUE(sim_.State().copy_documents.empty());
  ExpectNothingLeft();
}

TEST_F(MirkaloFileLimitTest, AWorkingTapePastTheLimitFailsAndLeavesNothing) {
  ASSERT_EQ(Run("-p 1").status, 0) << Err();
  const uintmax_t audit = std::filesystem::file_size("audit.dat");
  // The download and the string table fit; the working tape, 3828 bytes more than the
  // download's data and header, does not.
  const uintmax_t limit = std::max<uintmax_t>(audit, 16384);
  ASSERT_GT(audit + 3828, limit);
  const size_t printed = sim_.State().copy_documents.size();
  const int status = RunLimited(limit);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_EQ(Err(), std::string("Error escribiendo copy.aud: ") + std::strerror(EFBIG) + "\n");
  EXPECT_EQ(sim_.State().copy_documents.size(), printed);
  ExpectNothingLeft();
}

// The audit and key files are downloaded into: one that exists and is not a regular file is
// refused before any download, and stays what it is.
struct NotRegularCase {
  const char* name;
  const char* make;  // the shell command that puts it in place, or null
  const char* args;
  const char* file;
};

void PrintTo(const NotRegularCase& c, std::ostream* os) { *os << c.name; }

class MirkaloNotRegularTest : public MirkaloStopTest,
                              public ::testing::WithParamInterface<NotRegularCase> {};

TEST_P(MirkaloNotRegularTest, IsRefusedBeforeTheDownload) {
  const NotRegularCase& c = GetParam();
  if (c.make != nullptr) {
    ASSERT_EQ(std::system(c.make), 0);
  }
  const auto kind = std::filesystem::symlink_status(c.file).type();
  Outcome r = Run(std::string("-p 1 -o copias.txt ") + c.args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), std::string(c.file) + " no es un archivo regular\n");
  EXPECT_EQ(sim_.CountExecuted(0xA2), 0);
  EXPECT_EQ(std::filesystem::symlink_status(c.file).type(), kind);
  EXPECT_FALSE(std::filesystem::exists(std::string(c.file) + ".tmp"));
  ExpectNothingLeft();
}

const NotRegularCase kNotRegular[] = {
    {"FifoAudit", "mkfifo audit.fifo", "-i audit.fifo", "audit.fifo"},
    {"FolderKey", "mkdir keys", "-k keys", "keys"},
    {"LinkedFifoKey", "mkfifo key.fifo && ln -s key.fifo key.lnk", "-k key.lnk", "key.lnk"},
    {"LinkToAFolder", "mkdir tapes && ln -s tapes audit.dat", "", "audit.dat"},
};

INSTANTIATE_TEST_SUITE_P(Names, MirkaloNotRegularTest, ::testing::ValuesIn(kNotRegular),
                         [](const ::testing::TestParamInfo<NotRegularCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
