#include "base/replace_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/error_handling.h"
#include "base/myio.h"
#include "testing/support/scratch_dir.h"

namespace {

using ErrorHandling::GetLastError;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

unsigned PermissionOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// One step of a replacement that the seam makes fail.
enum class Step { None, Write, Fsync, Close, Rename };

struct FailingCalls {
  static inline Step fail = Step::None;
  static inline int writes_before_failure = 0;

  static ssize_t Write(int fd, const void* buffer, std::size_t count) {
    if (fail == Step::Write && writes_before_failure-- <= 0) return errno = ENOSPC, -1;
    return SystemFileCalls().write(fd, buffer, count);
  }
  static int Fsync(int fd) {
    if (fail == Step::Fsync) return errno = EIO, -1;
    return SystemFileCalls().fsync(fd);
  }
  static int Close(int fd) {
    int result = SystemFileCalls().close(fd);
    if (fail == Step::Close) return errno = EIO, -1;
    return result;
  }
  static int Rename(const char* from, const char* to) {
    if (fail == Step::Rename) return errno = EXDEV, -1;
    return SystemFileCalls().rename(from, to);
  }
};

class FileReplacementTest : public testing::Test {
 protected:
  void SetUp() override {
    FailingCalls::fail = Step::None;
    FailingCalls::writes_before_failure = 0;
    calls_ = SystemFileCalls();
    calls_.write = FailingCalls::Write;
    calls_.fsync = FailingCalls::Fsync;
    calls_.close = FailingCalls::Close;
    calls_.rename = FailingCalls::Rename;
    SetFileSystemCallsForTesting(&calls_);
  }
  void TearDown() override { SetFileSystemCallsForTesting(nullptr); }

  testsupport::ScratchDir dir_;
  FileSystemCalls calls_{};
};

TEST_F(FileReplacementTest, CommitReplacesTheFileWholeAndLeavesNoTemporary) {
  Put("data.bin", "old contents");
  FileReplacement file;
  ASSERT_TRUE(file.Begin("data.bin", FileReplacement::PlainPermission));
  EXPECT_EQ(file.temporary(), "data.bin.tmp");
  ASSERT_TRUE(file.Write("xxxx new", 8));
  ASSERT_TRUE(file.WriteAt(0, "the", 3));  // a header written last, over the start
  EXPECT_EQ(Slurp("data.bin"), "old contents");  // nothing shows before the commit
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Slurp("data.bin"), "thex new");
  EXPECT_FALSE(Exists("data.bin.tmp"));
  EXPECT_FALSE(file.active());
}

TEST_F(FileReplacementTest, AFailureAtAnyStepLeavesTheOldFileAndNoTemporary) {
  for (Step step : {Step::Write, Step::Fsync, Step::Close, Step::Rename}) {
    SCOPED_TRACE(static_cast<int>(step));
    Put("data.bin", "old contents");
    FailingCalls::fail = step;
    FailingCalls::writes_before_failure = 1;  // the second write fails
    FileReplacement file;
    ASSERT_TRUE(file.Begin("data.bin", FileReplacement::PlainPermission));
    bool written = file.Write("first", 5) && file.Write("second", 6);
    EXPECT_EQ(written, step != Step::Write);
    EXPECT_FALSE(written && file.Commit());
    EXPECT_NE(GetLastError()->code, ErrorHandling::ERR_NONE);
    EXPECT_NE(std::strstr(GetLastError()->context, "data.bin.tmp"), nullptr);
    FailingCalls::fail = Step::None;
    EXPECT_EQ(Slurp("data.bin"), "old contents");
    EXPECT_FALSE(Exists("data.bin.tmp"));
  }
}

TEST_F(FileReplacementTest, AnAbandonedReplacementRemovesItsTemporary) {
  Put("data.bin", "old");
  {
    FileReplacement file;
    ASSERT_TRUE(file.Begin("data.bin", FileReplacement::PlainPermission));
    ASSERT_TRUE(file.Write("new", 3));
  }
  EXPECT_EQ(Slurp("data.bin"), "old");
  EXPECT_FALSE(Exists("data.bin.tmp"));
}

TEST_F(FileReplacementTest, AStaleTemporaryIsRemovedAndALinkInItsPlaceIsNotFollowed) {
  Put("victim", "keep me");
  ASSERT_EQ(::symlink("victim", "data.bin.tmp"), 0);
  FileReplacement file;
  ASSERT_TRUE(file.Begin("data.bin", FileReplacement::PlainPermission));
  ASSERT_TRUE(file.Write("new", 3));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Slurp("victim"), "keep me");
  EXPECT_EQ(Slurp("data.bin"), "new");
}

TEST_F(FileReplacementTest, ALinkedTargetIsReplacedWhereItPointsAndTheLinkStays) {
  std::filesystem::create_directory("real");
  Put("real/settings.ini", "old");
  ASSERT_EQ(::symlink("real/settings.ini", "settings.ini"), 0);
  FileReplacement file;
  ASSERT_TRUE(file.Begin("settings.ini", FileReplacement::PlainPermission));
  EXPECT_EQ(file.target(), "real/settings.ini");
  ASSERT_TRUE(file.Write("new", 3));
  ASSERT_TRUE(file.Commit());
  EXPECT_TRUE(std::filesystem::is_symlink("settings.ini"));
  EXPECT_EQ(Slurp("real/settings.ini"), "new");
}

TEST_F(FileReplacementTest, PermissionsArePlainExactOrTheReplacedFilesOwn) {
  mode_t old_mask = ::umask(027);
  struct Case {
    int permission;
    unsigned before;  // 0: no file before
    unsigned after;
  };
  for (Case c : {Case{FileReplacement::PlainPermission, 0, 0640},
                 Case{0600, 0, 0600}, Case{0644, 0, 0644},  // the mask does not lower exact bits
                 Case{FileReplacement::TargetPermission, 0604, 0604},
                 Case{FileReplacement::TargetPermission, 0, 0640}}) {
    SCOPED_TRACE(c.permission);
    ::unlink("p.bin");
    if (c.before != 0) {
      Put("p.bin", "old");
      ::chmod("p.bin", c.before);
    }
    FileReplacement file;
    ASSERT_TRUE(file.Begin("p.bin", c.permission));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(PermissionOf("p.bin"), c.after);
  }
  ::umask(old_mask);
}

TEST_F(FileReplacementTest, ALinkLoopOrAnOverlongNameIsRefusedBeforeAnythingIsMade) {
  ASSERT_EQ(::symlink("loop", "loop"), 0);
  FileReplacement looped;
  EXPECT_FALSE(looped.Begin("loop", FileReplacement::PlainPermission));
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_OPEN);
  std::string longest(cmyio::MAX_NAME - 4, 'n');  // with ".tmp" one too many
  FileReplacement overlong;
  EXPECT_FALSE(overlong.Begin(longest.c_str(), FileReplacement::PlainPermission));
  EXPECT_FALSE(overlong.Commit());
  EXPECT_FALSE(Exists("loop.tmp"));
}

}  // namespace
