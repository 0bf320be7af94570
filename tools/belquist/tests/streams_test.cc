// belquist started with one of its standard streams closed, against the simulated printer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/support/closed_streams.h"

namespace {

// No progress line reaches the printer, whichever stream was closed, and the run writes the XML
// a normal one writes.
class BelquistClosedStreamTest : public testsupport::ClosedStreamTest {};

TEST_P(BelquistClosedStreamTest, ThePrinterGetsOnlyFramesAndTheFilesAreANormalRunsOnes) {
  ExpectANormalRun(BELQUIST_PROGRAM, "-p 1 -z 1,2 -v");
}

INSTANTIATE_TEST_SUITE_P(Streams, BelquistClosedStreamTest,
                         ::testing::ValuesIn(testsupport::kClosedStreams), testsupport::ClosedName);

class BelquistSamplePrinterTest : public testsupport::SamplePrinterTest {};

// The standard error, closed at the start, named as the output: a failed write of the standard
// error, and no file of the run's left behind.
TEST_F(BelquistSamplePrinterTest, AClosedStandardErrorNamedAsTheOutputIsAFailedWrite) {
  for (const char* name : {"/dev/stderr", "/dev/fd/2"}) {
    const testsupport::Outcome r = testsupport::RunProgram(
        BELQUIST_PROGRAM, std::string("-p 1 -z 1,2 -o ") + name, testsupport::Closed::kError);
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_TRUE(std::filesystem::is_empty(".")) << name;
  }
}

}  // namespace
