// The files a stopped process removes, tested in child processes that signal themselves.
#include "base/stop_cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "base/replace_file.h"
#include "platform/serial.h"
#include "testing/support/pseudo_terminal.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/stop_signals.h"

namespace {

void Touch(const char* name, const char* text = "old") { std::ofstream(name) << text; }

// Makes the file (or opens it) and gives its descriptor, to register it by.
int Made(const char* name) { return ::open(name, O_RDWR | O_CREAT, 0644); }

std::string Read(const char* name) {
  std::ifstream in(name);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `body` in a child process and gives its wait status.
int InChild(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The defaults, whatever the test runner ignores.
    for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
      std::signal(stop, SIG_DFL);
    }
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

class StopCleanupTest : public ::testing::TestWithParam<int> {
 protected:
  testsupport::ScratchDir dir_;
};

TEST_P(StopCleanupTest, RemovesTheRegisteredFilesAndEndsWithTheSignal) {
  const int stop = GetParam();
  const int status = InChild([stop] {
    StopCleanup::Install();
    StopCleanup::Registration work, given_up, moved;
    work.Set("work.aud", Made("work.aud"));
    given_up.Set("given-up.aud", Made("given-up.aud"));
    given_up.Clear();
    // Set again, it stands for the new file in place of the one before.
    moved.Set("before.aud", Made("before.aud"));
    moved.Set("after.aud", Made("after.aud"));
    Touch("user.txt");
    if (!work.registered() || given_up.registered() || !moved.registered()) _exit(4);
    ::raise(stop);
    _exit(3);  // not reached
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), stop);
  EXPECT_FALSE(std::filesystem::exists("work.aud"));
  EXPECT_TRUE(std::filesystem::exists("given-up.aud"));
  EXPECT_TRUE(std::filesystem::exists("before.aud"));
  EXPECT_FALSE(std::filesystem::exists("after.aud"));
  EXPECT_TRUE(std::filesystem::exists("user.txt"));
}

// A serial device held in exclusive mode: a stop lets it go, on a pseudo-terminal too, whose
// other end keeps the terminal (and its mode) after the process.
TEST_P(StopCleanupTest, LetsTheExclusiveSerialDevicesGo) {
  const int stop = GetParam();
  testsupport::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const int probe = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  const std::string path = pty.path();
  const int status = InChild([stop, &path] {
    StopCleanup::Install();
    platform::SerialLine line;
    if (platform::SerialOpenDevice(path.c_str(), &line) != 0) _exit(4);
    ::raise(stop);
    _exit(3);
  });
  int exclusive = -1;
  EXPECT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
  ::close(probe);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), stop);
  EXPECT_EQ(exclusive, 0);
}

// A registration that ends with its owner leaves the file to whoever has it next.
TEST(StopCleanupRegistrationTest, AFileIsNoLongerRemovedOnceItsRegistrationIsGone) {
  testsupport::ScratchDir dir;
  const int status = InChild([] {
    StopCleanup::Install();
    {
      StopCleanup::Registration gone;
      gone.Set("kept.aud", Made("kept.aud"));
    }
    StopCleanup::Registration held;
    held.Set("held.aud", Made("held.aud"));
    ::raise(SIGTERM);
    _exit(3);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_TRUE(std::filesystem::exists("kept.aud"));
  EXPECT_FALSE(std::filesystem::exists("held.aud"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopCleanupTest, testsupport::StopSignals(),
                         testsupport::SignalName);

// A replacement under way: the temporary goes, the old file stays as it was.
TEST(StopCleanupReplacementTest, AStoppedReplacementLeavesTheOldFileAndNoTemporary) {
  testsupport::ScratchDir dir;
  Touch("out.xml", "old file");
  const int status = InChild([] {
    StopCleanup::Install();
    FileReplacement file;
    if (!file.Begin("out.xml", FileReplacement::TargetPermission)) _exit(4);
    file.Write("new", 3);
    if (!std::filesystem::exists("out.xml.tmp")) _exit(5);
    ::raise(SIGTERM);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(Read("out.xml"), "old file");
  EXPECT_FALSE(std::filesystem::exists("out.xml.tmp"));
}

// A replacement finished or given up is no longer the stop's to remove.
TEST(StopCleanupReplacementTest, AFinishedReplacementIsNotRemoved) {
  testsupport::ScratchDir dir;
  const int status = InChild([] {
    StopCleanup::Install();
    FileReplacement file;
    if (!file.Begin("out.xml", FileReplacement::PlainPermission)) _exit(4);
    file.Write("new", 3);
    if (!file.Commit()) _exit(5);
    // A file made under the temporary's name afterwards is someone else's.
    Touch("out.xml.tmp");
    ::raise(SIGINT);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(Read("out.xml"), "new");
  EXPECT_TRUE(std::filesystem::exists("out.xml.tmp"));
}

// A write to a pipe that nobody reads fails with EPIPE instead of ending the process.
TEST(StopCleanupPipeTest, AClosedPipeIsAFailedWrite) {
  const int status = InChild([] {
    StopCleanup::Install();
    int ends[2];
    if (pipe(ends) != 0) _exit(4);
    close(ends[0]);
    const bool failed = write(ends[1], "x", 1) < 0 && errno == EPIPE;
    _exit(failed ? 0 : 5);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A write past the file-size limit fails with EFBIG, as a full disk fails, instead of ending the
// process with SIGXFSZ.
TEST(StopCleanupFileSizeTest, AWritePastTheFileSizeLimitIsAFailedWrite) {
  testsupport::ScratchDir dir;
  const int status = InChild([] {
    const rlimit limit{1024, 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
    StopCleanup::Install();
    const int fd = ::open("big.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string bytes(4096, 'x');
    const bool short_write = ::write(fd, bytes.data(), bytes.size()) == 1024;
    const bool failed = ::write(fd, bytes.data(), bytes.size()) < 0 && errno == EFBIG;
    _exit(short_write && failed ? 0 : 5);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A file registered with its descriptor goes only while its name still names it: a file that
// another process made under the name since is left to that one.
TEST(StopCleanupIdentityTest, ANameMadeAnewByAnotherIsLeft) {
  testsupport::ScratchDir dir;
  const int status = InChild([] {
    StopCleanup::Install();
    StopCleanup::Registration mine, renamed;
    mine.Set("mine.tmp", Made("mine.tmp"));
    renamed.Set("renamed.tmp", Made("renamed.tmp"));
    // Ours given over to its target, and the other's made under the name since.
    if (::rename("renamed.tmp", "target.xml") != 0) _exit(4);
    Touch("renamed.tmp", "theirs");
    ::raise(SIGTERM);
    _exit(3);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_FALSE(std::filesystem::exists("mine.tmp"));
  EXPECT_EQ(Read("renamed.tmp"), "theirs");
  EXPECT_TRUE(std::filesystem::exists("target.xml"));
}

// A stop that comes while a file is being made and registered waits for both steps.
TEST(StopCleanupDeferralTest, AStopThatComesMeanwhileWaitsAndRemovesTheFile) {
  testsupport::ScratchDir dir;
  const int status = InChild([] {
    StopCleanup::Install();
    StopCleanup::Registration made;
    {
      StopCleanup::Deferral deferred;
      ::raise(SIGINT);
      made.Set("made.tmp", Made("made.tmp"));
      Touch("still-running");
    }
    _exit(3);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_TRUE(std::filesystem::exists("still-running"));
  EXPECT_FALSE(std::filesystem::exists("made.tmp"));
}

// A run under nohup: the stop that was ignored at the start stays ignored.
TEST(StopCleanupIgnoredTest, ASignalIgnoredAtTheStartStaysIgnored) {
  testsupport::ScratchDir dir;
  const int status = InChild([] {
    std::signal(SIGHUP, SIG_IGN);
    StopCleanup::Install();
    StopCleanup::Registration work;
    work.Set("work.aud", Made("work.aud"));
    ::raise(SIGHUP);
    _exit(7);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_TRUE(std::filesystem::exists("work.aud"));
}

TEST(StopCleanupSlotsTest, ATooLongPathAFullTableOrABadDescriptorIsRefused) {
  testsupport::ScratchDir dir;
  const int fd = Made("x");
  ASSERT_GE(fd, 0);
  StopCleanup::Registration refused;
  const std::string long_path(StopCleanup::kPathRoom, 'a');
  refused.Set(long_path.c_str(), fd);
  EXPECT_FALSE(refused.registered());
  refused.Set("x", -1);
  EXPECT_FALSE(refused.registered());
  // As long as the system takes.
  {
    StopCleanup::Registration longest;
    longest.Set(std::string(PATH_MAX - 1, 'a').c_str(), fd);
    EXPECT_TRUE(longest.registered());
  }
  {
    StopCleanup::Registration slots[StopCleanup::kSlots];
    for (StopCleanup::Registration& slot : slots) {
      slot.Set("x", fd);
      EXPECT_TRUE(slot.registered());
    }
    refused.Set("x", fd);
    EXPECT_FALSE(refused.registered());
    slots[3].Clear();
    refused.Set("y", fd);
    EXPECT_TRUE(refused.registered());
    refused.Clear();
  }
  // Every slot given back with its owner.
  StopCleanup::Registration slots[StopCleanup::kSlots];
  for (StopCleanup::Registration& slot : slots) {
    slot.Set("x", fd);
    EXPECT_TRUE(slot.registered());
  }
  ::close(fd);
}

}  // namespace
