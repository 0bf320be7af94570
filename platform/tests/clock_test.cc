#include "platform/clock.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/idle_hook.h"
#include "platform/serial.h"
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

// A clock of the test's own: it stands still but for the waits, each of which it passes at once
// as if its whole time had gone by.
std::chrono::steady_clock::time_point fake_now{};
int fake_polls = 0;

std::chrono::steady_clock::time_point FakeNow() { return fake_now; }

int FakePoll(pollfd* fds, nfds_t count, int timeout_ms) {
  ++fake_polls;
  const int ready = ::poll(fds, count, 0);
  if (ready == 0 && timeout_ms > 0) fake_now += std::chrono::milliseconds(timeout_ms);
  return ready;
}

constexpr platform::MonotonicClock kFakeClock = {FakeNow, FakePoll};

int hook_calls = 0;
void CountHook() { ++hook_calls; }

class MonotonicClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
    fake_now = {};
    fake_polls = 0;
    hook_calls = 0;
    platform::SetMonotonicClockForTesting(&kFakeClock);
  }
  void TearDown() override {
    platform::SetMonotonicClockForTesting(nullptr);
    platform::SetIdleHook(nullptr);
    close(fds_[0]);
    close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
};

// The idle slices of a busy wait are slices of the clock set: 650 ms are three slices of 200
// ms, each followed by the hook, and the 50 ms left.
TEST_F(MonotonicClockTest, BusyWaitsCountOnTheClockSet) {
  platform::SetIdleHook(CountHook);
  EXPECT_EQ(platform::WaitForFd(fds_[0], POLLIN, 650, true), 0);
  EXPECT_EQ(hook_calls, 3);
  EXPECT_EQ(fake_polls, 4);
  EXPECT_EQ(fake_now, std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(650));
}

// A byte's time-out on a serial line runs on it too; what is there is read without a wait.
TEST_F(MonotonicClockTest, AByteTimeOutCountsOnTheClockSet) {
  platform::SerialLine line;
  line.fd = fds_[0];
  EXPECT_EQ(platform::SerialReadByte(&line, 2000, false), -1);
  EXPECT_EQ(fake_now, std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(2000));
  ASSERT_EQ(write(fds_[1], "A", 1), 1);
  EXPECT_EQ(platform::SerialReadByte(&line, 2000, false), 'A');
  EXPECT_EQ(fake_now, std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(2000));
  line.fd = -1;
}

TEST(MonotonicClock, TheSystemClockIsTheDefaultAndComesBack) {
  EXPECT_EQ(&platform::Monotonic(), &platform::SystemMonotonicClock());
  platform::SetMonotonicClockForTesting(&kFakeClock);
  EXPECT_EQ(&platform::Monotonic(), &kFakeClock);
  platform::SetMonotonicClockForTesting(nullptr);
  EXPECT_EQ(&platform::Monotonic(), &platform::SystemMonotonicClock());
  // The system's table waits with the system's poll, not the test's.
  EXPECT_EQ(platform::SystemMonotonicClock().poll, &::poll);
  EXPECT_NE(platform::SystemMonotonicClock().now, kFakeClock.now);
}

}  // namespace
