#include "platform/standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/scratch_dir.h"

namespace platform {
namespace {

// The checks run in a child of the test, which closes its own standard streams: each failed
// check ends it with its own status.
enum Failed { kNotOpen = 1, kNotTheStandIn, kNotReadAndWrite, kNotRemembered, kNumberTaken };

// Device and inode numbers match for any two names or descriptors of one file; a failing stat
// gives false.
bool SameFile(int fd, const char* path) {
  struct stat open_file, named;
  return ::fstat(fd, &open_file) == 0 && ::stat(path, &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// Closes `closed`, fills the streams from `stand_in`, and looks at each of them.
[[noreturn]] void FillAndLook(const std::vector<int>& closed, const char* stand_in) {
  // The streams must be closed before the call, or it has nothing to fill.
  for (int fd : closed) ::close(fd);
  OpenStandardStreamsOn(stand_in);
  for (int fd = 0; fd <= 2; ++fd) {
    const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
    // F_GETFD fails only on a descriptor that is not open.
    if (::fcntl(fd, F_GETFD) == -1) ::_exit(kNotOpen);
    if (StandardStreamWasClosed(fd) != was_closed) ::_exit(kNotRemembered);
    if (!was_closed) continue;
    if (!SameFile(fd, stand_in)) ::_exit(kNotTheStandIn);
    if ((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR) ::_exit(kNotReadAndWrite);
  }
  // open takes the lowest free number, so a number above 2 shows that all three are now occupied.
  const int next = ::open(stand_in, O_RDONLY);
  ::_exit(next > 2 ? 0 : kNumberTaken);
}

struct ClosedCase {
  const char* name;
  std::vector<int> closed;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class StandardStreamsTest : public ::testing::TestWithParam<ClosedCase> {
 protected:
  testsupport::ScratchDir dir_;
};

TEST_P(StandardStreamsTest, AClosedOneIsOpenedOnTheStandInAndRemembered) {
  std::ofstream("stand-in") << "";
  EXPECT_EXIT(FillAndLook(GetParam().closed, "stand-in"), ::testing::ExitedWithCode(0), "");
}

// No stream, each single one, a pair with a gap, and all three.
const ClosedCase kClosed[] = {
    {"None", {}},           {"Input", {0}},         {"Output", {1}},
    {"Error", {2}},         {"InputAndError", {0, 2}}, {"All", {0, 1, 2}},
};

INSTANTIATE_TEST_SUITE_P(Streams, StandardStreamsTest, ::testing::ValuesIn(kClosed),
                         [](const ::testing::TestParamInfo<ClosedCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(StandardStreams, ThePlainCallUsesTheNullDevice) {
  EXPECT_EXIT(
      {
        ::close(1);
        OpenStandardStreams();
        ::_exit(SameFile(1, "/dev/null") && StandardStreamWasClosed(1) ? 0 : kNotTheStandIn);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StandardStreams, WithoutAStandInTheProgramEndsAtOnce) {
  testsupport::ScratchDir dir;
  EXPECT_EXIT(
      {
        ::close(1);
        OpenStandardStreamsOn("missing/stand-in");
        ::_exit(0);
      },
      ::testing::ExitedWithCode(kStreamsUnsafe), "");
}

TEST(StandardStreams, NothingClosedNeedsNoStandIn) {
  EXPECT_EXIT(
      {
        OpenStandardStreamsOn("missing/stand-in");
        ::_exit(StandardStreamWasClosed(0) || StandardStreamWasClosed(1) ? kNotRemembered : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

struct NameCase {
  const char* name;
  const char* path;
  int fd;
  bool names;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class StandardStreamNameTest : public ::testing::TestWithParam<NameCase> {
 protected:
  void SetUp() override {
    std::ofstream("plain") << "";
    // to-fd-1 is an absolute link to the descriptor, and fds a link to the folder, so fds/1 passes
    // through it.
    std::filesystem::create_symlink("/proc/self/fd/1", "to-fd-1");
    std::filesystem::create_symlink("/proc/self/fd", "fds");
    // chain is made before its target: a symlink may dangle until to-stdout exists.
    std::filesystem::create_symlink("to-stdout", "chain");
    std::filesystem::create_symlink("/dev/stdout", "to-stdout");
    std::filesystem::create_symlink("plain", "to-plain");
    // nowhere is never created, so this link never resolves.
    std::filesystem::create_symlink("nowhere", "dangling");
  }
  testsupport::ScratchDir dir_;
};

TEST_P(StandardStreamNameTest, NamesTheDescriptorByItsNumberOnly) {
  const NameCase& c = GetParam();
  EXPECT_EQ(NamesStandardStream(c.path, c.fd), c.names);
}

// A name counts only for the descriptor whose number it reaches; a regular file, a link to one,
// another number, a dangling link or a missing path never does.
const NameCase kNames[] = {
    {"DevStdout", "/dev/stdout", 1, true},
    {"DevFd1", "/dev/fd/1", 1, true},
    {"ProcSelf", "/proc/self/fd/1", 1, true},
    {"ProcThreadSelf", "/proc/thread-self/fd/1", 1, true},
    {"ALinkToIt", "to-fd-1", 1, true},
    {"ALinkToTheFolder", "fds/1", 1, true},
    {"AChainOfRelativeLinks", "chain", 1, true},
    {"DevStderrForTheError", "/dev/stderr", 2, true},
    {"DevStderrForTheOutput", "/dev/stderr", 1, false},
    {"AnotherNumber", "/proc/self/fd/10", 1, false},
    {"ARegularFile", "plain", 1, false},
    {"ALinkToARegularFile", "to-plain", 1, false},
    {"ADanglingLink", "dangling", 1, false},
    {"Missing", "missing", 1, false},
};

INSTANTIATE_TEST_SUITE_P(Names, StandardStreamNameTest, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<NameCase>& p) {
                           return std::string(p.param.name);
                         });

// The file on the descriptor does not count: a name of that very file is no name of the
// descriptor.
TEST(StandardStreams, TheFileTheOutputIsOpenOnIsNotItsName) {
  testsupport::ScratchDir dir;
  std::ofstream("sink") << "";
  // Output is reopened on sink, yet sink is not a name of descriptor 1, while /dev/stdout still
  // is.
  EXPECT_EXIT(
      {
        ::close(1);
        OpenStandardStreamsOn("sink");
        ::_exit(!NamesStandardStream("sink", 1) && NamesStandardStream("/dev/stdout", 1) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
