// fandrel over a line that damages one byte in a thousand, both ways: every run either ends
// with exit 0 and the printer's own files, byte for byte those of a clean run, or fails leaving
// no audit.dat or key.asc at all. The link's 16-bit sum lets some damaged answers through; the
// download's signature check and its whole-file replacement must catch what it lets pass.
//
// Forty runs in four parts of ten, each with its own fixed seed, so that a loaded machine runs
// them side by side (every damaged byte can cost the link a 2 s time-out).
#include <gtest/gtest.h>

#include <cstdint>

#include "testing/soak/campaign.h"
#include "testing/soak/noisy_line_test.h"

namespace {

class FandrelNoisyLineTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(FandrelNoisyLineTest, RunsEndWithThePrintersFilesOrNone) {
  soak::RunNoisyPart(soak::FandrelCampaign(FANDREL_PROGRAM), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Seeds, FandrelNoisyLineTest, ::testing::Values(1, 2, 3, 4));

}  // namespace
