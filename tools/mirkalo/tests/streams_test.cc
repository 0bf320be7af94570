// mirkalo with its standard streams closed or failing, and with a name of its working folder
// planted, against the simulated printer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/support/closed_streams.h"
#include "testing/support/planted_names.h"
#include "testing/support/run_program.h"
#include "testing/support/started_program.h"

namespace {

using testsupport::ReadAll;

const std::string kProgram = MIRKALO_PROGRAM;
const char kOldAudit[] = "the audit file of an earlier run";

std::string Err() { return ReadAll("stderr.txt"); }

class MirkaloClosedStreamTest : public testsupport::ClosedStreamTest {};

TEST_P(MirkaloClosedStreamTest, ThePrinterGetsOnlyFramesAndTheFilesAreANormalRunsOnes) {
  ExpectANormalRun(kProgram, "-p 1 -v -o copias.txt");
}

INSTANTIATE_TEST_SUITE_P(Streams, MirkaloClosedStreamTest,
                         ::testing::ValuesIn(testsupport::kClosedStreams), testsupport::ClosedName);

class MirkaloSamplePrinterTest : public testsupport::SamplePrinterTest {
 protected:
  void SetUp() override {
    SamplePrinterTest::SetUp();
    std::ofstream("audit.dat") << kOldAudit;
  }

  // Nothing was downloaded or printed, and the run left nothing of its own.
  void ExpectNothingDone() {
    EXPECT_EQ(printer_.CountExecuted(0xA2), 0);
    EXPECT_TRUE(printer_.State().copy_documents.empty());
    EXPECT_EQ(ReadAll("audit.dat"), kOldAudit);
    for (const char* own : {"key.asc", "copy.aud", "strings.aud", "audit.dat.tmp"}) {
      EXPECT_FALSE(std::filesystem::exists(own)) << own;
    }
  }
};

// The standard output, closed at the start, named as the text file: a failed write of the
// standard output, said before anything is downloaded or printed.
TEST_F(MirkaloSamplePrinterTest, AClosedStandardOutputNamedAsTheTextFileIsAFailedWrite) {
  const testsupport::Outcome r =
      testsupport::RunProgram(kProgram, "-p 1 -o /dev/stdout", testsupport::Closed::kOutput);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), "Error escribiendo la salida est\xA0ndar\n");
  ExpectNothingDone();
}

// The standard error, closed at the start, named as the text file: a failed write of the standard
// error, before anything is downloaded or printed.
TEST_F(MirkaloSamplePrinterTest, AClosedStandardErrorNamedAsTheTextFileIsAFailedWrite) {
  for (const char* name : {"/dev/stderr", "/dev/fd/2"}) {
    const testsupport::Outcome r =
        testsupport::RunProgram(kProgram, std::string("-p 1 -o ") + name, testsupport::Closed::kError);
    EXPECT_EQ(r.status, 2) << name;
    ExpectNothingDone();
  }
}

// The standard output named as the text file, on a pipe that nobody reads: the failure is the
// standard output's, said once.
TEST_F(MirkaloSamplePrinterTest, AStraightStandardOutputThatFailsIsSaidOnce) {
  const int status =
      testsupport::RunWithUnreadOutput(kProgram, {"-p", "1", "-v", "-o", "/dev/stdout"});
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(Err(), "Error escribiendo la salida est\xA0ndar\n");
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
}

// The operation log planted as a link: refused before anything is downloaded, and the file it
// points to is left alone.
TEST_F(MirkaloSamplePrinterTest, ALogPlantedAsALinkIsRefusedWith4) {
  testsupport::Plant("log1.log", testsupport::Planted::kLinkToAFile);
  const testsupport::Outcome r = testsupport::RunProgram(kProgram, "-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(Err(), "log1.log es un enlace simb\xA2lico\n");
  EXPECT_TRUE(testsupport::Untouched("log1.log", testsupport::Planted::kLinkToAFile));
  EXPECT_FALSE(std::filesystem::exists("copias.txt"));
  ExpectNothingDone();
}

// A working file planted as a second name of another file: refused before anything is
// downloaded, and the other file is left alone.
TEST_F(MirkaloSamplePrinterTest, AWorkingFilePlantedAsAHardLinkIsRefusedWith4) {
  testsupport::Plant("copy.aud", testsupport::Planted::kHardLink);
  const testsupport::Outcome r = testsupport::RunProgram(kProgram, "-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(Err(), "copy.aud tiene otro nombre (enlace duro)\n");
  EXPECT_TRUE(testsupport::Untouched("copy.aud", testsupport::Planted::kHardLink));
  EXPECT_FALSE(std::filesystem::exists("copias.txt"));
  std::filesystem::remove("copy.aud");
  ExpectNothingDone();
}

}  // namespace
