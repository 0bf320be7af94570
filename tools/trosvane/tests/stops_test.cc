// How trosvane ends when its files are not files, when it is stopped and when its output goes
// nowhere: nothing of the user's is replaced, waited on or left cut, and nothing of its own is
// left behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/replace_file.h"
#include "host/tests/printer_fields.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/console_locales.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/started_program.h"
#include "testing/support/stop_signals.h"
#include "testing/tapebuilder/tape_builder.h"

namespace {

namespace tb = tapebuilder;
using testsupport::Outcome;
using testsupport::ReadAll;

const std::string kProgram = TROSVANE_PROGRAM;
const char kOld[] = "the previous run's file";

std::string Err() { return ReadAll("stderr.txt"); }

// An audit file of `zs` Zs of `invoices` invoices each, unsigned (read with -k "").
void WriteBigAudit(unsigned zs, unsigned invoices) {
  std::vector<tb::ZData> data;
  for (unsigned z = 1; z <= zs; ++z) {
    std::string documents;
    for (unsigned n = 1; n <= invoices; ++n) {
      documents += "4{ 16{ 17=\"FACTURA\" 19=" + std::to_string(n) +
                   " 20=\"05/01/2008\" 21=\"10:15\" } 32{ 35=\"1\" 36=\"Pan\" 39=10.00 }"
                   " 43{ 44{ 45=7.00 48=\"1\" } } } ";
    }
    tb::Z tape(z, 0x05012008);
    tape.Documents(documents);
    data.push_back({z, tape.bytes()});
  }
  tb::WriteFile("audit.dat", tb::AuditFile(data, 1, std::string(256, '0')));
}

// Nothing of the run's own is left, and the previous output is as it was.
void ExpectNothingLeft(const std::string& output = "out.xml") {
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
  EXPECT_FALSE(std::filesystem::exists(output + ".tmp"));
  EXPECT_EQ(ReadAll(output), kOld);
}

class TrosvaneStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Far more progress lines (-v) than a pipe holds: a run whose standard output is not read
    // stops in the middle of its conversion and stays there.
    WriteBigAudit(20, 100);
    tb::WriteFile("out.xml", std::string(kOld));
  }

  testsupport::ScratchDir dir_;
};

class TrosvaneSignalTest : public TrosvaneStopTest, public ::testing::WithParamInterface<int> {};

TEST_P(TrosvaneSignalTest, AStopInTheMiddleOfAConversionLeavesNothing) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t pid = testsupport::StartProgram(kProgram, {"-v", "-k", ""}, ends[1]);
  ASSERT_GT(pid, 0);
  close(ends[1]);
  // The conversion is under way: the working files are there and the temporary is being
  // written (it is made empty at the start, before the audit is read).
  ASSERT_TRUE(testsupport::WaitUntil([] {
    std::error_code ec;
    return std::filesystem::file_size("out.xml.tmp", ec) > 0 && !ec;
  }));
  EXPECT_TRUE(std::filesystem::exists("copy.aud"));
  kill(pid, GetParam());
  const int status = testsupport::WaitProgram(pid);
  close(ends[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << Err();
  EXPECT_EQ(WTERMSIG(status), GetParam());
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Signals, TrosvaneSignalTest, testsupport::StopSignals(),
                         testsupport::SignalName);

// The temporary of an output whose "<name>.tmp" would be too long for a file name has a shorter
// name of its own; a stop removes it all the same.
TEST_F(TrosvaneStopTest, AStopRemovesTheShorterTemporaryOfTheLongestName) {
  const std::string output(NAME_MAX, 'o');
  tb::WriteFile(output, std::string(kOld));
  const std::string temporary = BesideName(output, ".tmp");
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t pid = testsupport::StartProgram(kProgram, {"-v", "-k", "", "-o", output}, ends[1]);
  ASSERT_GT(pid, 0);
  close(ends[1]);
  ASSERT_TRUE(testsupport::WaitUntil([&temporary] {
    std::error_code ec;
    return std::filesystem::file_size(temporary, ec) > 0 && !ec;
  }));
  kill(pid, SIGTERM);
  const int status = testsupport::WaitProgram(pid);
  close(ends[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << Err();
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
  EXPECT_EQ(ReadAll(output), kOld);
}

// Reads from `fd` until `enough` bytes came (or the writer is gone), then closes it.
void ReadThenClose(int fd, size_t enough) {
  size_t got = 0;
  char buffer[4096];
  testsupport::WaitUntil([&] {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) return false;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return (p.revents & POLLHUP) != 0;
    got += static_cast<size_t>(n);
    return got >= enough;
  });
  close(fd);
}

TEST_F(TrosvaneStopTest, AStandardOutputClosedEarlyIsAFailedWrite) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t pid = testsupport::StartProgram(kProgram, {"-v", "-k", ""}, ends[1]);
  ASSERT_GT(pid, 0);
  close(ends[1]);
  ReadThenClose(ends[0], 2000);
  const int status = testsupport::WaitProgram(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(Err(), "Error escribiendo la salida est\xA0ndar\n");
  ExpectNothingLeft();
}

// The standard output fails only at the end, where the lines held until then go out: the run
// ends with 2 and the old file stays.
struct EndCase {
  const char* name;
  std::function<int()> output;  // the standard output, made in the test's folder
  rlim_t file_limit;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneEndTest : public TrosvaneStopTest, public ::testing::WithParamInterface<EndCase> {
 protected:
  // A small tape and no -v: the few progress lines are held until the end. The run ends with 2,
  // says `message` and leaves nothing.
  void ExpectAFailedWrite(const std::string& message) {
    WriteBigAudit(1, 1);
    const int out = GetParam().output();
    ASSERT_GE(out, 0);
    const pid_t pid = testsupport::StartProgram(kProgram, {"-k", ""}, out, GetParam().file_limit);
    ASSERT_GT(pid, 0);
    close(out);
    const int status = testsupport::WaitProgram(pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(Err(), message);
    ExpectNothingLeft();
  }
};

TEST_P(TrosvaneEndTest, AStandardOutputThatFailsAtTheEndIsAFailedWrite) {
  ExpectAFailedWrite("Error escribiendo la salida est\xA0ndar\n");
}

// Through the charset layer of a UTF-8 locale the failed write is seen the same, and said in
// UTF-8.
TEST_P(TrosvaneEndTest, ThroughTheUtf8LayerTheFailedWriteIsSeenTheSame) {
  testsupport::InLocale utf8(testsupport::kConsoleLocales[0]);
  ExpectAFailedWrite("Error escribiendo la salida est\xC3\xA1ndar\n");
}

// Every file may hold this much, and the standard output holds it already.
constexpr rlim_t kFullDisk = 1024 * 1024;

const EndCase kEnds[] = {
    {"AClosedPipe",
     [] {
       int ends[2];
       if (pipe(ends) != 0) return -1;
       close(ends[0]);
       return ends[1];
     },
     0},
    {"AFullDisk",
     [] {
       const int fd = open("stdout.txt", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
       if (fd >= 0 && ftruncate(fd, kFullDisk) != 0) return -1;
       return fd;
     },
     kFullDisk},
};

INSTANTIATE_TEST_SUITE_P(Outputs, TrosvaneEndTest, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<EndCase>& p) {
                           return std::string(p.param.name);
                         });

// A pipe as the output is written straight, and its reader leaving is a failed write of it.
TEST_F(TrosvaneStopTest, AnOutputPipeClosedEarlyIsAFailedWrite) {
  ASSERT_EQ(mkfifo("out.fifo", 0600), 0);
  const int reader = open("out.fifo", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const pid_t pid = testsupport::StartProgram(kProgram, {"-k", "", "-o", "out.fifo"});
  ASSERT_GT(pid, 0);
  ReadThenClose(reader, 100000);
  const int status = testsupport::WaitProgram(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(Err(), "Error escribiendo out.fifo\n");
  struct stat st;
  ASSERT_EQ(stat("out.fifo", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(std::filesystem::exists("out.fifo.tmp"));
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
}

TEST_F(TrosvaneStopTest, ARunThatFailsAfterOpeningTheOutputLeavesTheOldFile) {
  tb::Z tape(5, 0x05012008);
  tape.Documents("98{ 16{ 17=\"DOC NO FISCAL\" 19=2 20=\"05/01/2008\" } 99=\"COPIA\" }");
  tb::WriteFile("audit.dat", tb::AuditFile({{5, tape.bytes()}}, 1, std::string(256, '0')));
  Outcome r = testsupport::RunProgram(kProgram, "-k \"\" -t o -n 1,2");
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(Err(), "Documento de copia no se copia\n");
  ExpectNothingLeft();
}

TEST_F(TrosvaneStopTest, AFinishedRunReplacesTheOldFileWholeAndKeepsItsPermissions) {
  ASSERT_EQ(chmod("out.xml", 0604), 0);
  Outcome r = testsupport::RunProgram(kProgram, "-k \"\" -z 1,1");
  EXPECT_EQ(r.status, 0) << Err();
  const std::string xml = ReadAll("out.xml");
  EXPECT_EQ(xml.rfind("<?xml", 0), 0u);
  EXPECT_EQ(xml.substr(xml.size() - 18), "</contribuyente>\r\n");
  struct stat st;
  ASSERT_EQ(stat("out.xml", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_FALSE(std::filesystem::exists("out.xml.tmp"));
}

// --- Two runs at once ---------------------------------------------------------------------------

// The first run holds its files until the test reads its standard output, which is full from the
// start: it is certainly under way while the second one runs.
class TrosvaneTwoRunsTest : public TrosvaneStopTest {
 protected:
  pid_t StartFirst(std::vector<std::string> args, const char* folder = nullptr) {
    const pid_t pid = testsupport::StartProgram(kProgram, std::move(args), first_out_.write_end(),
                                                0, [folder] {
                                                  if (folder != nullptr && chdir(folder) != 0) {
                                                    _exit(126);
                                                  }
                                                });
    first_out_.CloseWriteEnd();
    return pid;
  }

  // The first run ends well, its output whole.
  void ExpectFirstEndsWhole(pid_t pid, const std::string& output) {
    first_out_.Drain();
    const int status = testsupport::WaitProgram(pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string xml = ReadAll(output);
    EXPECT_EQ(xml.substr(xml.size() - 18), "</contribuyente>\r\n");
    size_t documents = 0;
    for (size_t at = 0; (at = xml.find("<ventas ", at)) != std::string::npos; ++at) ++documents;
    EXPECT_EQ(documents, 2000u);
    EXPECT_FALSE(std::filesystem::exists(output + ".tmp"));
  }

  testsupport::FullPipe first_out_;
};

TEST_F(TrosvaneTwoRunsTest, ASecondRunInTheSameFolderIsRefusedAndTouchesNothing) {
  const pid_t first = StartFirst({"-k", ""});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(testsupport::WaitForFile("out.xml.tmp"));
  Outcome second = testsupport::RunProgram(kProgram, "-k \"\" -o b.xml");
  EXPECT_EQ(second.status, 4);
  EXPECT_EQ(Err(), "copy.aud est\xA0 en uso por otro proceso\n");
  EXPECT_EQ(second.out, "");
  EXPECT_FALSE(std::filesystem::exists("b.xml"));
  EXPECT_FALSE(std::filesystem::exists("b.xml.tmp"));
  ExpectFirstEndsWhole(first, "out.xml");
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
}

TEST_F(TrosvaneTwoRunsTest, ASecondRunWritingTheSameOutputIsRefusedAndTouchesNothing) {
  std::filesystem::create_directory("a");
  std::filesystem::create_directory("b");
  const pid_t first = StartFirst({"-k", "", "-i", "../audit.dat", "-o", "../out.xml"}, "a");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(testsupport::WaitForFile("out.xml.tmp"));
  Outcome second =
      testsupport::RunProgram("cd b && " + kProgram, "-k \"\" -i ../audit.dat -o ../out.xml");
  EXPECT_EQ(second.status, 2);
  EXPECT_EQ(ReadAll("b/stderr.txt"), "../out.xml.tmp est\xA0 en uso por otro proceso\n");
  EXPECT_EQ(second.out, "");
  EXPECT_FALSE(std::filesystem::exists("b/copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("b/strings.aud"));
  ExpectFirstEndsWhole(first, "out.xml");
  EXPECT_FALSE(std::filesystem::exists("a/copy.aud"));
}

// A temporary that no run holds is what a run that died left: the next run replaces it.
TEST_F(TrosvaneStopTest, ATemporaryThatARunLeftIsReplaced) {
  tb::WriteFile("out.xml.tmp", std::string("half of a killed run's file"));
  tb::WriteFile("copy.aud", std::string("a killed run's working tape"));
  Outcome r = testsupport::RunProgram(kProgram, "-k \"\" -z 1,1");
  EXPECT_EQ(r.status, 0) << Err();
  const std::string xml = ReadAll("out.xml");
  EXPECT_EQ(xml.substr(xml.size() - 18), "</contribuyente>\r\n");
  EXPECT_FALSE(std::filesystem::exists("out.xml.tmp"));
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
}

// --- A file-size limit ----------------------------------------------------------------------------

struct FileLimitCase {
  const char* name;
  std::function<rlim_t()> limit;
  int status;
  std::string err;
};

void PrintTo(const FileLimitCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneFileLimitTest : public TrosvaneStopTest,
                              public ::testing::WithParamInterface<FileLimitCase> {};

// Under ulimit -f, with SIGXFSZ at its default: a file that reaches the limit is a failed write,
// said as a full folder is said, and nothing is left.
TEST_P(TrosvaneFileLimitTest, IsAFailedWriteThatLeavesNothing) {
  const rlim_t limit = GetParam().limit();
  const pid_t pid = testsupport::StartProgram(kProgram, {"-k", ""}, -1, 0, [limit] {
    const rlimit bytes{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &bytes) != 0) _exit(126);
  });
  ASSERT_GT(pid, 0);
  const int status = testsupport::WaitProgram(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), GetParam().status);
  EXPECT_EQ(Err(), GetParam().err);
  ExpectNothingLeft();
}

// The working tape holds the header, the gap and the audit's data.
rlim_t WorkingTapeSize() {
  return std::filesystem::file_size("audit.dat") - tb::kAuditHeaderSize + tb::kFirstZOffset;
}

const FileLimitCase kFileLimits[] = {
    {"TheWorkingTape", [] { return rlim_t{17 * 1024}; }, 4,
     std::string("Error escribiendo copy.aud: ") + std::strerror(EFBIG) + "\n"},
    // The working tape fits; the XML, far larger, does not.
    {"TheOutput", [] { return WorkingTapeSize() + 4096; }, 2, "Error escribiendo out.xml\n"},
};

INSTANTIATE_TEST_SUITE_P(Files, TrosvaneFileLimitTest, ::testing::ValuesIn(kFileLimits),
                         [](const ::testing::TestParamInfo<FileLimitCase>& p) {
                           return std::string(p.param.name);
                         });

// --- Names that are not regular files -----------------------------------------------------------

struct NotRegularCase {
  const char* name;
  const char* make;  // the shell command that puts it in place, or null
  const char* args;
  const char* err;
};

void PrintTo(const NotRegularCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneNotRegularTest : public TrosvaneStopTest,
                               public ::testing::WithParamInterface<NotRegularCase> {};

// Read without a port: refused as a file that cannot be read, before anything is read or
// written. A pipe without a writer would otherwise hold the run for ever.
TEST_P(TrosvaneNotRegularTest, IsRefusedAsUnreadable) {
  const NotRegularCase& c = GetParam();
  if (c.make != nullptr) {
    ASSERT_EQ(std::system(c.make), 0);
  }
  Outcome r = testsupport::RunProgram(kProgram, c.args);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(Err(), c.err);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists("log1.log"));
  ExpectNothingLeft();
}

const NotRegularCase kNotRegular[] = {
    {"FifoAudit", "mkfifo audit.fifo", "-i audit.fifo", "audit.fifo no es un archivo regular\n"},
    {"FolderAudit", "mkdir tapes", "-i tapes", "tapes no es un archivo regular\n"},
    {"LinkToAFolder", "mkdir tapes.d && ln -s tapes.d audit.lnk", "-i audit.lnk",
     "audit.lnk no es un archivo regular\n"},
    {"LinkedFifoKey", "mkfifo key.fifo && ln -s key.fifo key.lnk", "-k key.lnk",
     "key.lnk no es un archivo regular\n"},
};

INSTANTIATE_TEST_SUITE_P(Names, TrosvaneNotRegularTest, ::testing::ValuesIn(kNotRegular),
                         [](const ::testing::TestParamInfo<NotRegularCase>& p) {
                           return std::string(p.param.name);
                         });

// With a port the same names are download targets: refused as a download that cannot be made,
// before the printer is asked for any audit, and left what they are.
class TrosvaneNotRegularTargetTest : public TrosvaneNotRegularTest {
 protected:
  void SetUp() override {
    TrosvaneNotRegularTest::SetUp();
    std::string error;
    ASSERT_TRUE(sim_.StartPty(&error)) << error;
    port_.Point(sim_.SlavePath());
  }

  printertest::PortVariable port_{1};
  simprinter::SimPrinter sim_;
};

TEST_P(TrosvaneNotRegularTargetTest, IsRefusedBeforeTheDownload) {
  const NotRegularCase& c = GetParam();
  if (c.make != nullptr) {
    ASSERT_EQ(std::system(c.make), 0);
  }
  const std::string name = std::string(c.args).substr(3);
  const auto kind = std::filesystem::symlink_status(name).type();
  Outcome r = testsupport::RunProgram(kProgram, std::string("-p 1 ") + c.args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), c.err);
  for (const std::string& command : sim_.Commands()) {
    const unsigned char code = static_cast<unsigned char>(command[0]);
    EXPECT_TRUE(code < 0xA0 || code > 0xA4) << simprinter::ToHex(command);
  }
  EXPECT_EQ(std::filesystem::symlink_status(name).type(), kind);
  EXPECT_FALSE(std::filesystem::exists(name + ".tmp"));
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Names, TrosvaneNotRegularTargetTest, ::testing::ValuesIn(kNotRegular),
                         [](const ::testing::TestParamInfo<NotRegularCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
