// wostrel started with one of its standard streams closed, against the simulated printer.
#include <gtest/gtest.h>

#include <string>

#include "testing/support/closed_streams.h"

namespace {

// Neither the printer's name nor the spinner reaches the printer, whichever stream was closed,
// and the run leaves the log a normal one leaves.
class WostrelClosedStreamTest : public testsupport::ClosedStreamTest {};

TEST_P(WostrelClosedStreamTest, ThePrinterGetsOnlyFramesAndTheFilesAreANormalRunsOnes) {
  ExpectANormalRun(WOSTREL_PROGRAM, "1");
}

INSTANTIATE_TEST_SUITE_P(Streams, WostrelClosedStreamTest,
                         ::testing::ValuesIn(testsupport::kClosedStreams), testsupport::ClosedName);

}  // namespace
