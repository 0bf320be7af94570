// wostrel over a line that damages one byte in a hundred, both ways: every run either ends with
// exit 0 and the printer's own log, byte for byte that of a clean run, or fails (log.txt then
// holds what came). A log block the link's 16-bit sum lets through damaged must not pass as
// the printer's: the second reading tells.
//
// Forty runs in four parts of ten, each with its own fixed seed, run side by side.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "testing/soak/campaign.h"
#include "testing/support/scratch_dir.h"

namespace {

class WostrelNoisyLineTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(WostrelNoisyLineTest, RunsEndWithThePrintersLogOrFail) {
  testsupport::ScratchDir dir;
  soak::Campaign c = soak::WostrelCampaign(WOSTREL_PROGRAM);
  c.runs = 10;
  c.seed = GetParam();
  c.time_limit_s = 60;
  soak::Counts n;
  std::string report, error;
  ASSERT_TRUE(soak::Run(c, &n, &report, &error)) << error;
  EXPECT_EQ(n.runs(), 10);
  EXPECT_EQ(n.different, 0) << report;
  EXPECT_EQ(n.hung, 0) << report;
  std::printf("%s\n%s", soak::Format(n).c_str(), report.c_str());
}

INSTANTIATE_TEST_SUITE_P(Seeds, WostrelNoisyLineTest, ::testing::Values(1, 2, 3, 4));

}  // namespace
