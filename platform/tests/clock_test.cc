#include "platform/clock.h"

#include <gtest/gtest.h>

#include "testing/support/local_time.h"

namespace {

std::tm FixedTime() { return testsupport::LocalTime(2008, 1, 5, 13, 45, 30); }

TEST(Clock, TestSourceReplacesAndRestoresTheSystemClock) {
  platform::SetLocalTimeSourceForTesting(FixedTime);
  std::tm t = platform::LocalNow();
  EXPECT_EQ(t.tm_year, 108);
  EXPECT_EQ(t.tm_mday, 5);
  EXPECT_EQ(t.tm_sec, 30);
  platform::SetLocalTimeSourceForTesting(nullptr);
  EXPECT_GE(platform::LocalNow().tm_year, 120);  // the real clock reads 2020 or later
}

}  // namespace
