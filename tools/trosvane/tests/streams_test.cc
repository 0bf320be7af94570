// trosvane with its standard streams closed or failing, and with the names of its working folder
// planted, against the simulated printer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/support/closed_streams.h"
#include "testing/support/planted_names.h"
#include "testing/support/run_program.h"
#include "testing/support/started_program.h"

namespace {

using testsupport::ReadAll;

const std::string kProgram = TROSVANE_PROGRAM;
const char kOldAudit[] = "the audit file of an earlier run";

std::string Err() { return ReadAll("stderr.txt"); }

// A test's name for a path parameter: its letters and digits.
std::string PathName(const ::testing::TestParamInfo<const char*>& p) {
  std::string name;
  for (const char* c = p.param; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

class TrosvaneClosedStreamTest : public testsupport::ClosedStreamTest {};

TEST_P(TrosvaneClosedStreamTest, ThePrinterGetsOnlyFramesAndTheFilesAreANormalRunsOnes) {
  ExpectANormalRun(kProgram, "-p 1 -v");
}

INSTANTIATE_TEST_SUITE_P(Streams, TrosvaneClosedStreamTest,
                         ::testing::ValuesIn(testsupport::kClosedStreams), testsupport::ClosedName);

// The sample printer on port 1, and the audit file an earlier run left.
class TrosvaneSamplePrinterTest : public testsupport::SamplePrinterTest {
 protected:
  void SetUp() override {
    SamplePrinterTest::SetUp();
    std::ofstream("audit.dat") << kOldAudit;
  }

  // Nothing was downloaded or written: the earlier audit file stays, and the run left nothing
  // of its own.
  void ExpectNothingReplaced() {
    EXPECT_EQ(printer_.CountExecuted(0xA2), 0);
    EXPECT_EQ(ReadAll("audit.dat"), kOldAudit);
    for (const char* own : {"key.asc", "out.xml", "copy.aud", "strings.aud", "audit.dat.tmp"}) {
      EXPECT_FALSE(std::filesystem::exists(own)) << own;
    }
  }
};

// The standard output, closed at the start, named as the output: a failed write of the standard
// output, said before anything is downloaded.
class TrosvaneClosedOutputTest : public TrosvaneSamplePrinterTest,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(TrosvaneClosedOutputTest, IsAFailedWriteOfTheStandardOutput) {
  const testsupport::Outcome r = testsupport::RunProgram(
      kProgram, std::string("-p 1 -o ") + GetParam(), testsupport::Closed::kOutput);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), "Error escribiendo la salida est\xA0ndar\n");
  ExpectNothingReplaced();
}

INSTANTIATE_TEST_SUITE_P(Names, TrosvaneClosedOutputTest,
                         ::testing::Values("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"),
                         PathName);

// The standard error, closed at the start, named as the output: a failed write of the standard
// error (its message is lost with it), before anything is downloaded; the XML is not passed off
// as written.
class TrosvaneClosedErrorTest : public TrosvaneSamplePrinterTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(TrosvaneClosedErrorTest, IsAFailedWriteOfTheStandardError) {
  const testsupport::Outcome r = testsupport::RunProgram(
      kProgram, std::string("-p 1 -o ") + GetParam(), testsupport::Closed::kError);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  ExpectNothingReplaced();
}

INSTANTIATE_TEST_SUITE_P(Names, TrosvaneClosedErrorTest,
                         ::testing::Values("/dev/stderr", "/dev/fd/2", "/proc/self/fd/2"),
                         PathName);

// A name planted where reading the audit writes a file of its own: refused before anything is
// downloaded, naming the file and what it is; nothing the name leads to is touched.
class TrosvanePlantedTest : public TrosvaneSamplePrinterTest,
                            public ::testing::WithParamInterface<testsupport::PlantedFile> {};

TEST_P(TrosvanePlantedTest, IsRefusedWith4AndNothingItLeadsToIsTouched) {
  const std::string name = std::get<0>(GetParam());
  const testsupport::Planted planted = std::get<1>(GetParam()).planted;
  testsupport::Plant(name, planted);
  const testsupport::Outcome r = testsupport::RunProgram(kProgram, "-p 1");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(Err(), testsupport::Refusal(name, planted));
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(testsupport::Untouched(name, planted));
  std::filesystem::remove(name);
  ExpectNothingReplaced();
}

INSTANTIATE_TEST_SUITE_P(Files, TrosvanePlantedTest, testsupport::PlantedFiles(),
                         testsupport::PlantedFileName);

// The standard output named as the output, on a pipe whose reader goes once the XML has begun:
// the failure is the standard output's, said once, whichever write met it first.
TEST_F(TrosvaneSamplePrinterTest, AStraightStandardOutputThatFailsIsTheStandardOutputsFailure) {
  bool made = false;
  printer_.Update([&](simprinter::PrinterState& s) {
    made = simprinter::UseSampleJournal(s, {.closed_days = 2, .invoices = 300});
  });
  ASSERT_TRUE(made);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  // Far less than the XML: the program waits in its first write of it.
  fcntl(ends[1], F_SETPIPE_SZ, 4096);
  const pid_t pid = testsupport::StartProgram(kProgram, {"-p", "1", "-o", "/dev/stdout"}, ends[1]);
  ASSERT_GT(pid, 0);
  close(ends[1]);
  std::string got;
  testsupport::WaitUntil([&] {
    char buffer[4096];
    pollfd p{ends[0], POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) return false;
    const ssize_t n = read(ends[0], buffer, sizeof buffer);
    if (n <= 0) return true;
    got.append(buffer, static_cast<size_t>(n));
    return got.find("<contribuyente>") != std::string::npos;
  });
  close(ends[0]);
  const int status = testsupport::WaitProgram(pid);
  ASSERT_NE(got.find("<contribuyente>"), std::string::npos) << got;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(Err(), "Error escribiendo la salida est\xA0ndar\n");
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
}

}  // namespace
