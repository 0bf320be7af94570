#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

std::tm FixedTime() {
  std::tm t{};
  t.tm_year = 108;  // 2008
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 13;
  t.tm_min = 45;
  t.tm_sec = 30;
  return t;
}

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
