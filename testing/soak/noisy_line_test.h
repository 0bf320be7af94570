// One part of a tool's noisy-line test (campaign.h): ten runs with the part's seed, none of them
// different, left behind or hung. Each tool's test runs four parts side by side.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "testing/soak/campaign.h"
#include "testing/support/scratch_dir.h"

namespace soak {

inline constexpr int kRunsPerPart = 10;

inline void RunNoisyPart(Campaign c, uint64_t seed) {
  testsupport::ScratchDir dir;
  c.runs = kRunsPerPart;
  c.seed = seed;
  c.time_limit_s = 60;
  Counts n;
  std::string report, error;
  ASSERT_TRUE(Run(c, &n, &report, &error)) << error;
  EXPECT_EQ(n.runs(), kRunsPerPart);
  EXPECT_EQ(n.different, 0) << report;
  EXPECT_EQ(n.left_files, 0) << report;
  EXPECT_EQ(n.hung, 0) << report;
  std::printf("%s\n%s", Format(n).c_str(), report.c_str());
}

}  // namespace soak
