// wostrel over a line that damages one byte in a hundred, both ways: every run either ends with
// exit 0 and the printer's own log, byte for byte that of a clean run, or fails writing no
// log.txt (what came is set aside as log.txt.sin-confirmar). A log block the link's 16-bit sum
// lets through damaged must not pass as the printer's: the second reading tells.
//
// Forty runs in four parts of ten, each with its own fixed seed, run side by side.
#include <gtest/gtest.h>

#include <cstdint>

#include "testing/soak/campaign.h"
#include "testing/soak/noisy_line_test.h"

namespace {

class WostrelNoisyLineTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(WostrelNoisyLineTest, RunsEndWithThePrintersLogOrFail) {
  soak::RunNoisyPart(soak::WostrelCampaign(WOSTREL_PROGRAM), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Seeds, WostrelNoisyLineTest, ::testing::Values(1, 2, 3, 4));

}  // namespace
