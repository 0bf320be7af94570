// Files held by one process at a time. A lock taken on a descriptor of the test's own stands for
// another run: flock locks belong to an open file, so a second open in one process is refused
// as a second process would be.
#include "base/held_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/myio.h"
#include "testing/support/scratch_dir.h"

namespace {

using HeldFile::Result;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Another run holding `path`: a descriptor of its own with the lock on it.
class OtherRun {
 public:
  explicit OtherRun(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~OtherRun() { ::close(fd_); }
  OtherRun(const OtherRun&) = delete;
  OtherRun& operator=(const OtherRun&) = delete;

 private:
  int fd_;
};

class HeldFileTest : public testing::Test {
 protected:
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    SetFileSystemCallsForTesting(nullptr);
  }

  testsupport::ScratchDir dir_;
  int fd_ = -1;
};

TEST_F(HeldFileTest, TakeMakesAMissingFileAndKeepsAnUnheldOneAsItIs) {
  ASSERT_EQ(HeldFile::Take("new.aud", -1, fd_), Result::Held);
  EXPECT_TRUE(HeldFile::Names("new.aud", fd_));
  EXPECT_EQ(Slurp("new.aud"), "");
  ::close(fd_);
  // What a run that died left: taken over, never emptied by the taking.
  Put("left.aud", "left behind");
  ASSERT_EQ(HeldFile::Take("left.aud", -1, fd_), Result::Held);
  EXPECT_EQ(Slurp("left.aud"), "left behind");
}

TEST_F(HeldFileTest, TakeOfAFileAnotherRunHoldsIsRefusedAndTouchesNothing) {
  Put("work.aud", "the other run's");
  const ino_t before = InodeOf("work.aud");
  OtherRun other("work.aud");
  EXPECT_EQ(HeldFile::Take("work.aud", -1, fd_), Result::InUse);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(fd_, -1);
  EXPECT_EQ(Slurp("work.aud"), "the other run's");
  EXPECT_EQ(InodeOf("work.aud"), before);
}

TEST_F(HeldFileTest, TakeRefusesWhatIsNotARegularFileAndFollowsNoLink) {
  Put("target", "keep");
  ASSERT_EQ(::symlink("target", "link.aud"), 0);
  ASSERT_EQ(::mkdir("folder.aud", 0755), 0);
  ASSERT_EQ(::mkfifo("fifo.aud", 0600), 0);
  struct Case {
    const char* name;
    int error;
  };
  for (Case c : {Case{"link.aud", ELOOP}, Case{"folder.aud", EISDIR}, Case{"fifo.aud", EEXIST}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HeldFile::Take(c.name, -1, fd_), Result::Failed);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(fd_, -1);
  }
  EXPECT_EQ(Slurp("target"), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink("link.aud"));
  EXPECT_TRUE(std::filesystem::is_fifo("fifo.aud"));
}

TEST_F(HeldFileTest, TakeNewReplacesWhatADeadRunLeftWithAFileOfItsOwn) {
  Put("out.tmp", "half written");
  ASSERT_EQ(::chmod("out.tmp", 0644), 0);
  ASSERT_EQ(HeldFile::TakeNew("out.tmp", 0600, fd_), Result::Held);
  EXPECT_EQ(Slurp("out.tmp"), "");
  EXPECT_TRUE(HeldFile::Names("out.tmp", fd_));
  struct stat st {};
  ASSERT_EQ(::fstat(fd_, &st), 0);
  // Made anew, with its own bits: not the old file emptied.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HeldFileTest, TakeNewOfATemporaryAnotherRunHoldsIsRefusedAndTouchesNothing) {
  Put("out.tmp", "being written");
  const ino_t before = InodeOf("out.tmp");
  OtherRun other("out.tmp");
  EXPECT_EQ(HeldFile::TakeNew("out.tmp", 0644, fd_), Result::InUse);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(Slurp("out.tmp"), "being written");
  EXPECT_EQ(InodeOf("out.tmp"), before);
}

TEST_F(HeldFileTest, TakeNewRemovesALinkInThePlaceButNotWhatItPointsToAndKeepsAFolder) {
  Put("victim", "keep me");
  ASSERT_EQ(::symlink("victim", "out.tmp"), 0);
  ASSERT_EQ(HeldFile::TakeNew("out.tmp", 0644, fd_), Result::Held);
  EXPECT_FALSE(std::filesystem::is_symlink("out.tmp"));
  EXPECT_EQ(Slurp("victim"), "keep me");
  ASSERT_EQ(::mkdir("dir.tmp", 0755), 0);
  int other = -1;
  EXPECT_EQ(HeldFile::TakeNew("dir.tmp", 0644, other), Result::Failed);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory("dir.tmp"));
}

// The stale temporary is looked at, then, before it is locked, another run removes it and makes
// its own under the name, which it holds: the file locked is not the one named any more, and the
// other run's file is neither removed nor taken.
struct Overtaking {
  static inline int other_fd = -1;
  static inline bool done = false;

  static int Open(const char* path, int flags, mode_t permission) {
    const int fd = SystemFileCalls().open(path, flags, permission);
    if (!done && fd >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
      done = true;
      ::unlink(path);
      other_fd = SystemFileCalls().open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      const bool made = ::write(other_fd, "theirs", 6) == 6 && ::flock(other_fd, LOCK_EX) == 0;
      EXPECT_TRUE(made);
    }
    return fd;
  }
};

TEST_F(HeldFileTest, ATemporaryMadeAnewByAnotherRunMeanwhileIsLeftToIt) {
  Put("out.tmp", "stale");
  FileSystemCalls calls = SystemFileCalls();
  calls.open = Overtaking::Open;
  SetFileSystemCallsForTesting(&calls);
  EXPECT_EQ(HeldFile::TakeNew("out.tmp", 0644, fd_), Result::InUse);
  SetFileSystemCallsForTesting(nullptr);
  EXPECT_TRUE(Overtaking::done);
  EXPECT_EQ(Slurp("out.tmp"), "theirs");
  EXPECT_TRUE(HeldFile::Names("out.tmp", Overtaking::other_fd));
  ::close(Overtaking::other_fd);
}

TEST(HeldFileMessageTest, SaysWhichFileIsInUse) {
  testing::internal::CaptureStderr();
  HeldFile::SayInUse(stderr, "copy.aud");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "copy.aud est\xA0 en uso por otro proceso\n");
}

}  // namespace
