// fandrel stopped: by a silent printer, a kill, a signal, a closed output or a file size limit;
// the files of an earlier download stay as they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "testing/simprinter/paced_relay.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/run_program.h"
#include "testing/support/started_program.h"
#include "testing/support/stop_signals.h"
#include "tools/fandrel/tests/fandrel_run.h"

namespace {

using namespace fandreltest;

struct SilentCase {
  const char* name;
  int command;
  const char* text;  // the printer's error the run reports
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class FandrelSilentTest : public FandrelTest, public ::testing::WithParamInterface<SilentCase> {};

// A printer silent on the connection check or on the version request: the run stops there,
// with the link's error, before any command of the download.
TEST_P(FandrelSilentTest, StopsAtOnce) {
  sim_.AddFault(simprinter::FaultRule(simprinter::Fault::kSilence)
                    .OnCommand(GetParam().command)
                    .Times(simprinter::kForever));
  Outcome r = Fandrel("4 z 1 3");
  EXPECT_EQ(r.status, 2) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(r.out, kProgram + ": Error de ejecucion en comando (" + GetParam().text +
                       "\nFunction: HostInterface::HostInterface(unsigned int))\n");
  // The silent command's tries, after the check that it follows, and not one command more.
  const std::vector<std::string> commands = sim_.Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(static_cast<unsigned char>(commands.back()[0]), GetParam().command);
  for (const std::string& c : commands) {
    EXPECT_TRUE(c[0] == '*' || static_cast<unsigned char>(c[0]) == 0x7F) << simprinter::ToHex(c);
  }
  EXPECT_EQ(Entries(), std::set<std::string>{"stderr.txt"});
}

const SilentCase kSilent[] = {
    {"ConnectionCheck", '*', "El controlador fiscal no responde"},
    {"Version", 0x7F, "Imposible leer versi\xA2n de impresor"},
};

INSTANTIATE_TEST_SUITE_P(Printer, FandrelSilentTest, ::testing::ValuesIn(kSilent),
                         [](const ::testing::TestParamInfo<SilentCase>& p) {
                           return std::string(p.param.name);
                         });

// A run killed in the middle of a download at 9600 baud leaves the previous files as they were
// (at most a temporary beside them), and the next run replaces them.
TEST_F(FandrelTest, KilledMidDownloadLeavesThePreviousFiles) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.block_chars = 40; });
  { std::ofstream("audit.dat") << "previous audit"; }
  { std::ofstream("key.asc") << "previous key"; }
  {
    simprinter::PacedRelay line(sim_.SlavePath(), 9600);
    port_.Point(line.Path());
    const pid_t pid = testsupport::StartProgram(kProgram, {"4", "z", "1", "7"});
    ASSERT_GT(pid, 0);
    // Well into the blocks: a few next-block commands served.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return sim_.CountExecuted(0xA3) >= 3; }));
    kill(pid, SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(testsupport::WaitProgram(pid)));
  }
  EXPECT_EQ(ReadAll("audit.dat"), "previous audit");
  EXPECT_EQ(ReadAll("key.asc"), "previous key");
  port_.Point(sim_.SlavePath());
  Outcome r = Fandrel("4 z 1 7");
  EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(ReadAll("audit.dat").substr(11667), Data(1, 7));
  EXPECT_EQ(ReadAll("key.asc"), sim_.State().audit.public_key_pem);
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc", "stderr.txt"}));
}

// A download at 9600 baud in progress, its files from an earlier run beside it.
class FandrelStopTest : public FandrelTest {
 protected:
  void SetUp() override {
    FandrelTest::SetUp();
    sim_.Update([](simprinter::PrinterState& s) { s.audit.block_chars = 40; });
    { std::ofstream("audit.dat") << "previous audit"; }
    { std::ofstream("key.asc") << "previous key"; }
  }

  // A paced line, so that the download is still going when the test acts.
  void Pace() {
    line_ = std::make_unique<simprinter::PacedRelay>(sim_.SlavePath(), 9600);
    port_.Point(line_->Path());
  }

  // The earlier files stay as they were, with nothing beside them.
  void ExpectTheOldFiles(bool served_whole = false) {
    EXPECT_EQ(ReadAll("audit.dat"), "previous audit");
    EXPECT_EQ(ReadAll("key.asc"), "previous key");
    EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc", "stderr.txt"}));
    // Whether the printer served the final block.
    EXPECT_EQ(sim_.State().audit.sequence, served_whole ? 2u : 1u);
  }

  std::unique_ptr<simprinter::PacedRelay> line_;
};

class FandrelSignalTest : public FandrelStopTest, public ::testing::WithParamInterface<int> {};

TEST_P(FandrelSignalTest, AStopMidDownloadLeavesTheOldFiles) {
  Pace();
  const pid_t pid = testsupport::StartProgram(kProgram, {"4", "z", "1", "7"});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return sim_.CountExecuted(0xA3) >= 3; }));
  EXPECT_TRUE(std::filesystem::exists("audit.dat.tmp"));
  kill(pid, GetParam());
  const int status = testsupport::WaitProgram(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << ReadAll("stderr.txt");
  EXPECT_EQ(WTERMSIG(status), GetParam());
  ExpectTheOldFiles();
}

INSTANTIATE_TEST_SUITE_P(Signals, FandrelSignalTest, testsupport::StopSignals(),
                         testsupport::SignalName);

// Progress that nobody reads any more ends the download where it is, as `| head -1` does to it:
// the message goes to the standard error, and nothing is replaced.
TEST_F(FandrelStopTest, AStandardOutputClosedMidDownloadEndsIt) {
  Pace();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t pid = testsupport::StartProgram(kProgram, {"4", "z", "1", "7"}, ends[1]);
  ASSERT_GT(pid, 0);
  close(ends[1]);
  // The first line, as head -1 takes it, and no more.
  std::string first;
  char c = 0;
  while (read(ends[0], &c, 1) == 1 && c != '\n') first += c;
  close(ends[0]);
  EXPECT_EQ(first, "Impresor KVR/LX-618QZB v1.00");
  const int status = testsupport::WaitProgram(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(ReadAll("stderr.txt"), "Error escribiendo la salida est\xA0ndar\n");
  ExpectTheOldFiles();
}

// With the standard output gone, what the tool has to say goes to the standard error.
TEST_F(FandrelStopTest, AMessageGoesToTheStandardErrorWhenTheOutputIsClosed) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const pid_t pid = testsupport::StartProgram(kProgram, {"4", "z", "10", "5"}, ends[1]);
  ASSERT_GT(pid, 0);
  close(ends[1]);
  const int status = testsupport::WaitProgram(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(ReadAll("stderr.txt"),
            kProgram + ": Error de ejecucion en comando (imposible abrir Z 10)\n");
  ExpectTheOldFiles();
}

// Under ulimit -f, with SIGXFSZ at its default: an audit that outgrows the limit is a failed
// write, said as a full folder is said, and the old files stay with nothing beside them.
TEST_F(FandrelStopTest, AFileSizeLimitIsAFailedWrite) {
  const rlim_t limit = 11667 + Data(1, 7).size() / 2;
  const int out = open(".", O_TMPFILE | O_RDWR, 0600);
  ASSERT_GE(out, 0);
  const pid_t pid = testsupport::StartProgram(kProgram, {"4", "z", "1", "7"}, out, 0, [limit] {
    const rlimit bytes{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &bytes) != 0) _exit(126);
  });
  ASSERT_GT(pid, 0);
  const int status = testsupport::WaitProgram(pid);
  std::string said(4096, '\0');
  said.resize(std::max<ssize_t>(pread(out, said.data(), said.size(), 0), 0));
  close(out);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2) << said;
  EXPECT_NE(said.find(kProgram + ": "), std::string::npos) << said;
  EXPECT_NE(said.find("Error escribiendo audit.dat"), std::string::npos) << said;
  // The file is written once the tape is read whole.
  ExpectTheOldFiles(true);
}

// The files a download replaces keep their permission bits; new ones get those of any new file.

}  // namespace
