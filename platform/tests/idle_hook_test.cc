#include "platform/idle_hook.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

int hook_calls = 0;
void CountHook() { ++hook_calls; }

TEST(IdleHook, BusyWaitCallsTheHookAfterEachEmptySlice) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  platform::SetIdleHook(CountHook);
  hook_calls = 0;
  EXPECT_EQ(platform::WaitForFd(fds[0], POLLIN, 650, true), 0);
  EXPECT_GE(hook_calls, 1);  // 3 slices of 200 ms end empty; a loaded machine may run fewer
  EXPECT_LE(hook_calls, 3);
  hook_calls = 0;
  EXPECT_EQ(platform::WaitForFd(fds[0], POLLIN, 300, false), 0);
  EXPECT_EQ(hook_calls, 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_TRUE(platform::WaitForFd(fds[0], POLLIN, -1, true) & POLLIN);
  platform::SetIdleHook(nullptr);
  platform::RunIdleHook();  // none installed: nothing happens
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
