/*
 * Checks the counting semaphore. It tests that Wait(0) takes a unit only when one is free, that
 * Signal fails at MAX_COUNT, and how timed and unlimited waits behave. It also shares a named
 * semaphore with a forked child and checks that bad arguments end the process with code 1. A null
 * name makes an unnamed semaphore, while named ones get a unique name from SharedName, which
 * removes the shared-memory object afterwards.
 */
#include "base/semaphore.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "base/tests/shared_name.h"

namespace {

using testsupport::SharedName;

TEST(SemaphoreTest, WaitTakesAUnitOnlyWhenOneIsFree) {
  Semaphore s(nullptr, 0);
  EXPECT_FALSE(s.Wait(0));
  EXPECT_TRUE(s.Signal());
  EXPECT_EQ(s.GetCount(), 1u);
  EXPECT_TRUE(s.Wait(0));
  EXPECT_FALSE(s.Wait(0));
  EXPECT_EQ(s.GetCount(), 0u);
}

TEST(SemaphoreTest, SignalAtTheMaximumFailsAndKeepsTheCount) {
  Semaphore s(nullptr, Semaphore::MAX_COUNT - 1);
  EXPECT_TRUE(s.Signal());
  EXPECT_FALSE(s.Signal());
  // MAX_COUNT - 1 plus one successful Signal reaches 10000, so this pins MAX_COUNT at 10000. The
  // failed Signal leaves the count there, and after one Wait a Signal fits again.
  EXPECT_EQ(s.GetCount(), 10000u);
  EXPECT_TRUE(s.Wait(0));
  EXPECT_TRUE(s.Signal());
}

TEST(SemaphoreTest, ATimedWaitEndsNoSoonerThanItsTime) {
  Semaphore s(nullptr, 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.Wait(50));
  // Only a floor is checked: the wait may overrun, so no upper bound is tested.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(SemaphoreTest, AWaitWithoutLimitEndsAtTheSignalOfAnotherThread) {
  Semaphore s(nullptr, 0);
  Semaphore done(nullptr, 0);
  // done tells the main thread that the waiter has started. If the Signal below still lands before
  // the Wait, the unit stays counted and the Wait takes it, so the test passes either way.
  std::thread waiter([&] { EXPECT_TRUE(done.Signal() && s.Wait(Semaphore::INFINITE_WAIT)); });
  ASSERT_TRUE(done.Wait(Semaphore::INFINITE_WAIT));
  EXPECT_TRUE(s.Signal());
  waiter.join();
  EXPECT_EQ(s.GetCount(), 0u);
}

TEST(SemaphoreTest, NamedSemaphoreIsSharedWithAForkedChildAndKeepsItsCount) {
  SharedName name("semaphore");
  Semaphore s(name.c_str(), 2);
  ASSERT_TRUE(s.Wait(0));
  int ready[2];
  // The pipe holds back the parent's Signal until the child has done its two zero-time waits;
  // signalled earlier, the child's second Wait(0) could take the parent's unit.
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Semaphore same(name.c_str(), 7);  // it exists: the count stays as it stands
    // Exit codes 10, 11 and 12 tell which child step failed.
    int code = same.GetCount() == 1 && same.Wait(0) && !same.Wait(0) ? 0 : 10;
    if (write(ready[1], "x", 1) != 1) code = 11;
    if (!same.Wait(Semaphore::INFINITE_WAIT)) code = 12;  // the parent's unit
    _exit(code);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_TRUE(s.Signal());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(s.GetCount(), 0u);
  close(ready[0]);
  close(ready[1]);
}

TEST(SemaphoreTest, ASemaphoreThatCannotBeMadeEndsTheProcess) {
  // Each case must exit with code 1: a count above MAX_COUNT, a 300-character name, and a name
  // already held by a Mutex.
  EXPECT_EXIT(Semaphore(nullptr, Semaphore::MAX_COUNT + 1), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(Semaphore(std::string(300, 'n').c_str(), 0), testing::ExitedWithCode(1), "");
  SharedName name("semaphore");
  Mutex mutex(name.c_str());  // the name holds another kind of object
  ASSERT_EQ(mutex.Enter(), 0);
  EXPECT_TRUE(mutex.Leave());
  EXPECT_EXIT(Semaphore(name.c_str(), 0), testing::ExitedWithCode(1), "");
}

}  // namespace
