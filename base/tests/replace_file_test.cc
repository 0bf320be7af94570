#include "base/replace_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

// One process at a time writes a target: a second replacement, here or in another process, is
// refused while the first holds the temporary, and the first finishes whole.
TEST_F(FileReplacementTest, ASecondReplacementOfOneTargetIsRefusedWhileTheFirstWrites) {
  Put("out.xml", "old");
  FileReplacement first;
  ASSERT_TRUE(first.Begin("out.xml", FileReplacement::PlainPermission));
  ASSERT_TRUE(first.Write("first ", 6));
  FileReplacement second;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(second.Begin("out.xml", FileReplacement::PlainPermission));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "out.xml.tmp est\xA0 en uso por otro proceso\n");
  EXPECT_TRUE(second.in_use());
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_OPEN);
  EXPECT_FALSE(second.Commit());
  ASSERT_TRUE(first.Write("whole", 5));
  ASSERT_TRUE(first.Commit());
  EXPECT_EQ(Slurp("out.xml"), "first whole");
  // Once the first is done the target is free again.
  EXPECT_TRUE(second.Begin("out.xml", FileReplacement::PlainPermission));
  EXPECT_FALSE(second.in_use());
}

TEST_F(FileReplacementTest, AStaleTemporaryThatNobodyHoldsIsReplaced) {
  Put("out.xml", "old");
  Put("out.xml.tmp", "what a run that died left");
  FileReplacement file;
  ASSERT_TRUE(file.Begin("out.xml", FileReplacement::PlainPermission));
  ASSERT_TRUE(file.Write("new", 3));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Slurp("out.xml"), "new");
  EXPECT_FALSE(Exists("out.xml.tmp"));
}

// What is under the temporary's name when the commit comes is renamed only when it is still the
// file written: one that something else put there is not made the target.
TEST_F(FileReplacementTest, ACommitRenamesOnlyItsOwnTemporary) {
  Put("out.xml", "old");
  FileReplacement file;
  ASSERT_TRUE(file.Begin("out.xml", FileReplacement::PlainPermission));
  ASSERT_TRUE(file.Write("mine", 4));
  ASSERT_EQ(::unlink("out.xml.tmp"), 0);
  Put("out.xml.tmp", "someone else's");
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_WRITE);
  EXPECT_EQ(Slurp("out.xml"), "old");
  EXPECT_EQ(Slurp("out.xml.tmp"), "someone else's");
}

struct BeginFailure {
  const char* name;
  std::function<void()> make;
  std::string target;
  int error;
};

// Why a temporary cannot be made, for the caller to say.
TEST_F(FileReplacementTest, ATemporaryThatCannotBeMadeTellsWhy) {
  const BeginFailure cases[] = {
      {"NoFolder", [] {}, "missing/out.xml", ENOENT},
      {"AFolderInItsPlace", [] { ::mkdir("out.xml.tmp", 0755); }, "out.xml", EISDIR},
      {"ANameTooLongForTheFolder", [] {}, std::string(300, 'a'), ENAMETOOLONG},
  };
  for (const BeginFailure& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    FileReplacement file;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file.Begin(c.target.c_str(), FileReplacement::PlainPermission));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errno, c.error);
    EXPECT_FALSE(file.in_use());
    EXPECT_EQ(said, c.target + ".tmp: " + std::strerror(c.error) + "\n");
  }
  EXPECT_TRUE(std::filesystem::is_directory("out.xml.tmp"));
}

// As long as the system takes a path: far past the 512 characters of a file object's old room.
TEST_F(FileReplacementTest, APathAsLongAsTheSystemTakesIsReplaced) {
  std::string folder = ".";
  while (folder.size() < 3000) {
    folder += "/" + std::string(200, 'd');
    ASSERT_TRUE(std::filesystem::create_directory(folder));
  }
  const std::string target = folder + "/out.xml";
  Put(target, "old");
  FileReplacement file;
  ASSERT_TRUE(file.Begin(target.c_str(), FileReplacement::TargetPermission));
  EXPECT_TRUE(Exists(target + ".tmp"));
  ASSERT_TRUE(file.Write("new", 3));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Slurp(target), "new");
  EXPECT_FALSE(Exists(target + ".tmp"));
}

}  // namespace
