// fandrel started with one of its standard streams closed, against the simulated printer.
#include <gtest/gtest.h>

#include <string>

#include "testing/support/closed_streams.h"

namespace {

// No message, block line or spinner reaches the printer, whichever stream was closed, and the
// run leaves what a normal one leaves.
class FandrelClosedStreamTest : public testsupport::ClosedStreamTest {};

TEST_P(FandrelClosedStreamTest, ThePrinterGetsOnlyFramesAndTheFilesAreANormalRunsOnes) {
  ExpectANormalRun(FANDREL_PROGRAM, "1 z 1 2");
}

INSTANTIATE_TEST_SUITE_P(Streams, FandrelClosedStreamTest,
                         ::testing::ValuesIn(testsupport::kClosedStreams), testsupport::ClosedName);

}  // namespace
