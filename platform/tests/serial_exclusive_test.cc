// The terminal's exclusive mode of an open serial device: set at the open, so that no other
// program can open the device meanwhile (root aside), and cleared at the close and when the
// process ends without closing, on a pseudo-terminal of the test's own.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "platform/serial.h"
#include "testing/support/outside_user.h"
#include "testing/support/pseudo_terminal.h"

namespace {

// Runs `body` in a child process; its exit status, or -1 when it did not exit.
int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) std::exit(body());  // through exit, as the tools end
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SerialExclusiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    // The test's own look at the terminal, opened before the device is held.
    probe_ = open(pty_.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe_, 0);
  }
  void TearDown() override {
    platform::SerialClose(&line_);
    if (probe_ >= 0) close(probe_);
  }

  // Whether the terminal is in exclusive mode.
  bool Exclusive() const {
    int on = -1;
    EXPECT_EQ(ioctl(probe_, TIOCGEXCL, &on), 0);
    return on == 1;
  }

  testsupport::PseudoTerminal pty_;
  int probe_ = -1;
  platform::SerialLine line_;
};

TEST_F(SerialExclusiveTest, TheOpenSetsItAndTheCloseClearsIt) {
  EXPECT_FALSE(Exclusive());
  ASSERT_EQ(platform::SerialOpenDevice(pty_.path().c_str(), &line_), 0);
  EXPECT_TRUE(Exclusive());
  platform::SerialClose(&line_);
  EXPECT_FALSE(Exclusive());
}

// The console tools end without closing the link: the end of the process clears the mode, which
// the pseudo-terminal would otherwise keep while its other end is open.
TEST_F(SerialExclusiveTest, AProcessThatEndsWithoutClosingClearsIt) {
  const std::string path = pty_.path();
  EXPECT_EQ(InChild([&] {
              platform::SerialLine line;
              if (platform::SerialOpenDevice(path.c_str(), &line) != 0) return 2;
              return Exclusive() ? 0 : 3;
            }),
            0);
  EXPECT_FALSE(Exclusive());
}

// A child that a fork made ends, or closes its copy of the line: the parent still holds the
// device for itself alone.
TEST_F(SerialExclusiveTest, AForkedChildLeavesItsParentsModeAlone) {
  ASSERT_EQ(platform::SerialOpenDevice(pty_.path().c_str(), &line_), 0);
  EXPECT_EQ(InChild([] { return 0; }), 0);
  EXPECT_TRUE(Exclusive());
  EXPECT_EQ(InChild([&] {
              platform::SerialClose(&line_);
              return 0;
            }),
            0);
  EXPECT_TRUE(Exclusive());
}

// Another program of a user who may open the device: refused with EBUSY while the device is held,
// let in once it is closed.
TEST_F(SerialExclusiveTest, AnotherProgramsOpenFailsWhileTheDeviceIsHeld) {
  std::string why;
  const std::optional<testsupport::OutsideUser> user = testsupport::FindOutsideUser(&why);
  if (!user) GTEST_SKIP() << why;
  ASSERT_EQ(chmod(pty_.path().c_str(), 0666), 0);
  const std::string path = pty_.path();
  // The open's errno, or 0 when it opened.
  auto opened_by_nobody = [&] {
    return InChild([&] {
      if (!testsupport::BecomeOutsideUser(*user)) return 125;
      const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      return fd >= 0 ? 0 : errno;
    });
  };
  ASSERT_EQ(platform::SerialOpenDevice(pty_.path().c_str(), &line_), 0);
  EXPECT_EQ(opened_by_nobody(), EBUSY);
  platform::SerialClose(&line_);
  EXPECT_EQ(opened_by_nobody(), 0);
}

}  // namespace
