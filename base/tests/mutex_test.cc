#include "base/mutex.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "base/tests/shared_name.h"

namespace {

using testsupport::SharedName;

// Runs `f` on another thread and gives its result.
template <typename F>
auto OnOtherThread(F f) {
  decltype(f()) result{};
  std::thread t([&] { result = f(); });
  t.join();
  return result;
}

// The outcomes of a forked child, read through its exit status.
int ChildStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(MutexTest, HeldByAnotherThreadTryEnterFailsAtOnce) {
  Mutex m(nullptr);
  ASSERT_EQ(m.Enter(), 0);
  EXPECT_FALSE(OnOtherThread([&] { return m.TryEnter(); }));
  EXPECT_TRUE(m.Leave());
  EXPECT_TRUE(OnOtherThread([&] { return m.TryEnter() && m.Leave(); }));
}

TEST(MutexTest, EachEntryNeedsItsOwnLeave) {
  Mutex m;
  ASSERT_EQ(m.Enter(), 0);
  ASSERT_TRUE(m.TryEnter());  // held by this thread: taken again
  ASSERT_EQ(m.Enter(), 0);
  for (int left = 3; left > 0; --left) {
    EXPECT_FALSE(OnOtherThread([&] { return m.TryEnter(); })) << left << " entries left";
    EXPECT_TRUE(m.Leave());
  }
  EXPECT_FALSE(m.Leave());  // no ownership left
  EXPECT_TRUE(OnOtherThread([&] { return m.TryEnter() && m.Leave(); }));
}

TEST(MutexTest, LeaveByAThreadThatDoesNotOwnItFails) {
  Mutex m;
  EXPECT_FALSE(m.Leave());
  ASSERT_EQ(m.Enter(), 0);
  EXPECT_FALSE(OnOtherThread([&] { return m.Leave(); }));
  EXPECT_TRUE(m.Leave());
}

TEST(MutexTest, NamedMutexIsSharedWithAForkedChild) {
  SharedName name("mutex");
  Mutex m(name.c_str());
  ASSERT_EQ(m.Enter(), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Mutex same(name.c_str());
    int code = same.TryEnter() ? 10 : 0;  // the parent holds it
    if (write(ready[1], "x", 1) != 1) code = 11;
    if (same.Enter() != 0) code = 12;  // waits for the parent's Leave
    if (!same.Leave()) code = 13;
    _exit(code);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_TRUE(m.Leave());
  EXPECT_EQ(ChildStatus(pid), 0);
  close(ready[0]);
  close(ready[1]);
}

TEST(MutexTest, AChildThatDiesHoldingANamedMutexLeavesItToTheNextEnter) {
  SharedName name("mutex");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Mutex m(name.c_str());
    _exit(m.Enter() == 0 && m.TryEnter() ? 0 : 1);  // ends holding it twice
  }
  ASSERT_EQ(ChildStatus(pid), 0);
  Mutex m(name.c_str());
  EXPECT_EQ(m.Enter(), 0);
  EXPECT_TRUE(m.Leave());
  EXPECT_FALSE(m.Leave());  // the dead owner's entries did not pass over
  EXPECT_TRUE(OnOtherThread([&] { return m.TryEnter() && m.Leave(); }));
}

TEST(MutexTest, AMutexThatCouldNotBeMadeIsNeverTouched) {
  std::string too_long(300, 'n');  // beyond the longest name the system takes
  Mutex m(too_long.c_str());
  EXPECT_NE(m.Enter(), 0);
  EXPECT_FALSE(m.TryEnter());
  EXPECT_FALSE(m.Leave());
}

TEST(MutexTest, ReleaseEndsTheProcess) {
  Mutex m;
  EXPECT_EXIT(m.Release(), testing::ExitedWithCode(1), "");
}

}  // namespace
