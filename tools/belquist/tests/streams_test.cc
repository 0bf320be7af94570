// belquist started with one of its standard streams closed, against the simulated printer.
#include <gtest/gtest.h>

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

}  // namespace
