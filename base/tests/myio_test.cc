/*
 * Tests cmyio, a file object that keeps its own position and reports failures through the shared
 * last-error record, along with the loose wrappers beside it. The fixture swaps open, lseek,
 * ftruncate and close for FaultyCalls. FaultyCalls passes each call through to the system unless a
 * flag makes it fail with EIO, and it remembers the last descriptor opened, so a test can move or
 * replace the file behind the object's back. Failures are checked by error code and by exact
 * context text. A transfer whose positioning fails puts the seek context after its own, in the
 * "outer: inner" form.
 */
#include "base/myio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "base/error_handling.h"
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

// System calls that can be told to fail; everything else goes to the system.
struct FaultyCalls {
  // Holds the descriptor from the latest open; tests use it to move or reuse the file without
  // going through the object.
  static inline int last_fd = -1;
  static inline bool fail_lseek = false;
  static inline bool fail_ftruncate = false;
  static inline bool fail_close = false;
  // Counts every call that reaches Lseek, failing or not, so a test can show that a request never
  // got to the system.
  static inline int lseek_calls = 0;

  static int Open(const char* path, int flags, mode_t permission) {
    last_fd = SystemFileCalls().open(path, flags, permission);
    return last_fd;
  }
  static off_t Lseek(int fd, off_t offset, int whence) {
    ++lseek_calls;
    // The comma expression sets errno and then yields -1, the way a failing system call reports.
    if (fail_lseek) return errno = EIO, -1;
    return SystemFileCalls().lseek(fd, offset, whence);
  }
  static int Ftruncate(int fd, off_t length) {
    if (fail_ftruncate) return errno = EIO, -1;
    return SystemFileCalls().ftruncate(fd, length);
  }
  static int Close(int fd) {
    // The descriptor is released, then the error comes, as Linux does on EINTR or EIO.
    int result = SystemFileCalls().close(fd);
    // Failing only after the real close is what lets a test check that the object treats itself as
    // closed anyway.
    if (fail_close) return errno = EIO, -1;
    return result;
  }
};

// Counts and offsets of other types would silently take the forms that return nothing.
template <typename Offset>
concept SeeksWith = requires(cmyio& f, Offset& offset) { f.lseek(offset, 0); };
template <typename Count>
concept ReadsWith = requires(cmyio& f, char* b, Count& count) { f.read(b, count); };
template <typename Count>
concept WritesWith = requires(cmyio& f, char* b, Count& count) { f.write(b, count); };
// Only a 32-bit offset may bind to the seek that writes back the new position; a long offset must
// not compile at all.
static_assert(SeeksWith<std::int32_t> && !SeeksWith<long>);
// The same rule applies to counts: unsigned binds, std::size_t must not.
static_assert(ReadsWith<unsigned> && !ReadsWith<std::size_t>);
static_assert(WritesWith<unsigned> && !WritesWith<std::size_t>);

class MyioTest : public testing::Test {
 protected:
  void SetUp() override {
    FaultyCalls::last_fd = -1;
    // These flags are static and outlive a test, so each test starts with them cleared.
    FaultyCalls::fail_lseek = FaultyCalls::fail_ftruncate = FaultyCalls::fail_close = false;
    FaultyCalls::lseek_calls = 0;
    calls_ = SystemFileCalls();
    calls_.open = FaultyCalls::Open;
    calls_.lseek = FaultyCalls::Lseek;
    calls_.ftruncate = FaultyCalls::Ftruncate;
    calls_.close = FaultyCalls::Close;
    // The pointer refers to the member calls_, so TearDown must put the system calls back before
    // the fixture is destroyed.
    SetFileSystemCallsForTesting(&calls_);
  }
  void TearDown() override { SetFileSystemCallsForTesting(nullptr); }

  testsupport::ScratchDir dir_;
  FileSystemCalls calls_{};
};

TEST_F(MyioTest, InvalidModeIsRefusedAndLeavesTheObjectClosed) {
  cmyio f;
  // Mode 6 lies past the valid modes; it is refused before any file is made, as the access check
  // below confirms.
  EXPECT_FALSE(f.open("a.bin", 6));
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_OPEN);
  // The context shows the refused mode as two hex digits.
  EXPECT_STREQ(GetLastError()->context, "Invalid access mode (mode = 0x06)");
  EXPECT_FALSE(cmyio::access("a.bin", 0));
}

TEST_F(MyioTest, ReadOnlyOnAMissingFileFailsWithThePerrorLine) {
  cmyio f;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(f.open("missing.bin", cmyio::ReadOnly));
  std::string err = testing::internal::GetCapturedStderr();
  // A failed open prints the path and the system's message to stderr in the perror form, besides
  // setting the last error.
  EXPECT_EQ(err, "missing.bin: No such file or directory\n");
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_OPEN);
  EXPECT_STREQ(GetLastError()->context, "Can't open \"missing.bin\"");
}

TEST_F(MyioTest, ModesCreateAndEmptyAsTheirTableSays) {
  struct Case {
    int mode;
    bool empties;
  };
  // Modes 2 and 3 keep an existing file's contents while 4 and 5 empty it; all four create a
  // missing file.
  for (Case c : {Case{2, false}, Case{3, false}, Case{4, true}, Case{5, true}}) {
    std::string name = "m" + std::to_string(c.mode);
    {
      cmyio created;
      ASSERT_TRUE(created.open(name.c_str(), c.mode)) << c.mode;
      EXPECT_TRUE(cmyio::access(name.c_str(), 0));
    }
    // The old content is written between the two opens so that the second open finds something to
    // keep or empty.
    Put(name, "old");
    {
      cmyio again;
      ASSERT_TRUE(again.open(name.c_str(), c.mode));
    }
    EXPECT_EQ(Slurp(name), c.empties ? "" : "old") << c.mode;
  }
}

TEST_F(MyioTest, CreatedFilesGetReadAndWriteForEverybodyLessTheMask) {
  // Under umask 022 the new file ends up 0644, which matches open asking for 0666 and the mask
  // removing 022.
  mode_t old_mask = umask(022);
  {
    cmyio f;
    ASSERT_TRUE(f.open("perm.bin", cmyio::ReadWrite));
  }
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat("perm.bin", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(MyioTest, OpeningAnOpenObjectFailsAndKeepsTheFirstFile) {
  cmyio f;
  ASSERT_TRUE(f.open("first.bin", cmyio::ReadWrite));
  // A second open on an open object fails without creating the second path, and name() still gives
  // the first.
  EXPECT_FALSE(f.open("second.bin", cmyio::ReadWrite));
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_OPEN);
  EXPECT_STREQ(f.name(), "first.bin");
  EXPECT_FALSE(cmyio::access("second.bin", 0));
}

TEST_F(MyioTest, APathTooLongForTheNameIsRefused) {
  // A path exactly MAX_NAME characters long is already refused.
  std::string path(cmyio::MAX_NAME, 'p');
  cmyio f;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(f.open(path.c_str(), cmyio::ReadWrite));
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_OPEN);
}

TEST_F(MyioTest, NoFollowRefusesASymbolicLink) {
  Put("target.bin", "x");
  ASSERT_EQ(symlink("target.bin", "link.bin"), 0);
  cmyio f;
  testing::internal::CaptureStderr();
  // With Links::NoFollow a symbolic link is refused, while the default form of open follows it to
  // its target.
  EXPECT_FALSE(f.open("link.bin", cmyio::ReadWrite, false, false, cmyio::Links::NoFollow));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(f.open("link.bin", cmyio::ReadWrite));
}

TEST_F(MyioTest, ReadingAtEndOfFileGivesZeroBytesAndNoError) {
  Put("e.bin", "abc");
  cmyio f;
  ASSERT_TRUE(f.open("e.bin", cmyio::ReadOnly));
  char buffer[8];
  unsigned count = 8;
  // At end of file, read still returns true and reports the bytes it got; a second read gives a
  // count of 0, not a failure.
  ASSERT_TRUE(f.read(buffer, count));
  EXPECT_EQ(count, 3u);
  count = 8;
  EXPECT_TRUE(f.read(buffer, count));
  EXPECT_EQ(count, 0u);
}

TEST_F(MyioTest, TransfersStartAtTheObjectsOwnPosition) {
  cmyio f;
  ASSERT_TRUE(f.open("p.bin", cmyio::ReadWriteEmptied));
  unsigned count = 10;
  ASSERT_TRUE(f.write("0123456789", count));
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(f.position(), 10);
  ASSERT_TRUE(f.write("tail", 4u));
  // Someone moves the descriptor; the object does not care.
  ASSERT_EQ(::lseek(FaultyCalls::last_fd, 0, SEEK_SET), 0);
  char buffer[8] = {};
  count = 4;
  ASSERT_TRUE(f.read(buffer, count));
  EXPECT_EQ(count, 0u);  // at the end: 14 bytes, position 14
  // The object's seek sets its own position, and moving the raw descriptor back to 0 afterwards
  // does not change where the next read starts.
  ASSERT_TRUE(f.lseek(std::int32_t{10}, cmyio::FromStart));
  ASSERT_TRUE(::lseek(FaultyCalls::last_fd, 0, SEEK_SET) == 0);
  count = 4;
  ASSERT_TRUE(f.read(buffer, count));
  EXPECT_EQ(std::string(buffer, count), "tail");
}

TEST_F(MyioTest, SeekOriginsGiveTheNewAbsolutePosition) {
  Put("s.bin", "0123456789");
  cmyio f;
  ASSERT_TRUE(f.open("s.bin", cmyio::ReadOnly));
  std::int32_t offset = 4;
  // Each origin writes the new absolute position back into offset: 4 from the start, 4 + 3 = 7
  // from the current position, 10 - 2 = 8 from the end.
  ASSERT_TRUE(f.lseek(offset, cmyio::FromStart));
  EXPECT_EQ(offset, 4);
  offset = 3;
  ASSERT_TRUE(f.lseek(offset, cmyio::FromCurrent));
  EXPECT_EQ(offset, 7);
  offset = -2;
  ASSERT_TRUE(f.lseek(offset, cmyio::FromEnd));
  EXPECT_EQ(offset, 8);
  EXPECT_EQ(f.position(), 8);
}

TEST_F(MyioTest, OriginThreeFailsWithoutCallingTheSystem) {
  Put("o.bin", "0123456789");
  cmyio f;
  ASSERT_TRUE(f.open("o.bin", cmyio::ReadOnly));
  ASSERT_TRUE(f.lseek(std::int32_t{5}, cmyio::FromStart));
  int calls = FaultyCalls::lseek_calls;
  std::int32_t offset = 0;
  // Origin 3 is rejected before FaultyCalls sees any call; the offset stays 0 and the position
  // stays 5.
  EXPECT_FALSE(f.lseek(offset, 3));
  EXPECT_EQ(FaultyCalls::lseek_calls, calls);
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_SEEK);
  EXPECT_STREQ(GetLastError()->context, "Error seeking on \"o.bin\"");
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(f.position(), 5);
  // mylseek applies the same check to a raw descriptor and also stops before reaching the system.
  EXPECT_EQ(mylseek(FaultyCalls::last_fd, 0, 3), -1);
  EXPECT_EQ(FaultyCalls::lseek_calls, calls);
}

TEST_F(MyioTest, OriginOutsideTheRangeIsAnInvalidOperation) {
  cmyio f;
  ASSERT_TRUE(f.open("i.bin", cmyio::ReadWrite));
  EXPECT_FALSE(f.lseek(std::int32_t{0}, 7));
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_SEEK);
  // The context shows the rejected origin as two hex digits.
  EXPECT_STREQ(GetLastError()->context, "Invalid lseek operation (from = 0x07)");
}

TEST_F(MyioTest, SeekingBeforeTheStartFailsAndKeepsThePosition) {
  Put("b.bin", "0123456789");
  cmyio f;
  ASSERT_TRUE(f.open("b.bin", cmyio::ReadOnly));
  ASSERT_TRUE(f.lseek(std::int32_t{3}, cmyio::FromStart));
  std::int32_t offset = -5;
  // 3 - 5 would be -2; the seek fails, offset keeps its input and the position stays 3.
  EXPECT_FALSE(f.lseek(offset, cmyio::FromCurrent));
  EXPECT_EQ(offset, -5);
  EXPECT_EQ(f.position(), 3);
}

TEST_F(MyioTest, AFailedPositioningFailsTheTransfer) {
  Put("f.bin", "0123456789");
  cmyio f;
  ASSERT_TRUE(f.open("f.bin", cmyio::ReadWrite));
  FaultyCalls::fail_lseek = true;
  char buffer[4];
  unsigned count = 4;
  // With lseek failing, read moves no bytes and reports count 0. The error code is the transfer's
  // own, with the seek context after the colon.
  EXPECT_FALSE(f.read(buffer, count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_READ);
  EXPECT_STREQ(GetLastError()->context,
               "Error reading on \"f.bin\": Error seeking on \"f.bin\"");
  count = 4;
  EXPECT_FALSE(f.write("abcd", count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_WRITE);
  EXPECT_STREQ(GetLastError()->context,
               "Error writing on \"f.bin\": Error seeking on \"f.bin\"");
  // Neither failed transfer moved the position or changed the file's bytes.
  EXPECT_EQ(f.position(), 0);
  FaultyCalls::fail_lseek = false;
  EXPECT_EQ(Slurp("f.bin"), "0123456789");
}

TEST_F(MyioTest, AReadOnAWriteOnlyFileIsAReadError) {
  cmyio f;
  ASSERT_TRUE(f.open("w.bin", cmyio::WriteOnly));
  char buffer[4];
  unsigned count = 4;
  // The open succeeded, but reading a write-only descriptor fails; it is reported as a plain read
  // error with no seek part.
  EXPECT_FALSE(f.read(buffer, count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_READ);
  EXPECT_STREQ(GetLastError()->context, "Error reading on \"w.bin\"");
}

TEST_F(MyioTest, AWriteOnAReadOnlyFileIsAWriteError) {
  Put("r.bin", "x");
  cmyio f;
  ASSERT_TRUE(f.open("r.bin", cmyio::ReadOnly));
  unsigned count = 2;
  // Likewise, writing a read-only descriptor is a plain write error and reports count 0.
  EXPECT_FALSE(f.write("ab", count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_WRITE);
  EXPECT_STREQ(GetLastError()->context, "Error writing on \"r.bin\"");
}

TEST_F(MyioTest, TruncateCutsAndExtendsWithZeros) {
  Put("t.bin", "0123456789");
  cmyio f;
  ASSERT_TRUE(f.open("t.bin", cmyio::ReadWrite));
  ASSERT_TRUE(f.truncate(4));
  EXPECT_EQ(Slurp("t.bin"), "0123");
  // Truncating to 4 cuts the file, and truncating to 6 then extends it with two zero bytes.
  ASSERT_TRUE(f.truncate(6));
  EXPECT_EQ(Slurp("t.bin"), std::string("0123\0\0", 6));
}

// The working copy of a download near 4 GB outgrows 32-bit positions; a sparse file shows it.
TEST_F(MyioTest, WideTransfersReachPastFourGigabytesAndLeaveThePositionAlone) {
  // kFar = 5 * 2^30 + 7 = 5368709127, a position that does not fit in 32 bits.
  constexpr std::uint64_t kFar = (std::uint64_t{5} << 30) + 7;
  cmyio f;
  ASSERT_TRUE(f.open("wide.bin", cmyio::ReadWrite));
  unsigned count = 3;
  // write_at writes at a 64-bit offset, leaving a sparse hole before kFar.
  ASSERT_TRUE(f.write_at(kFar, "abc", count));
  EXPECT_EQ(count, 3u);
  std::uint64_t length = 0;
  ASSERT_TRUE(f.size(length));
  EXPECT_EQ(length, kFar + 3);
  char buffer[8] = {};
  count = 8;
  // Reading from kFar - 1 gets one zero byte from the hole and then "abc": 4 bytes, though 8 were
  // asked.
  ASSERT_TRUE(f.read_at(kFar - 1, buffer, count));
  EXPECT_EQ(count, 4u);  // the file ends after the three bytes
  EXPECT_EQ(std::string(buffer, 4), std::string("\0abc", 4));
  count = 8;
  ASSERT_TRUE(f.read_at(kFar + 3, buffer, count));
  EXPECT_EQ(count, 0u);
  // The wide calls never move the object's own position, which is still 0.
  EXPECT_EQ(f.position(), 0);
  ASSERT_TRUE(f.truncate64(kFar + 1));
  ASSERT_TRUE(f.size(length));
  EXPECT_EQ(length, kFar + 1);
  // The 32-bit transfers still start at the object's own position.
  count = 2;
  ASSERT_TRUE(f.write("xy", count));
  count = 2;
  // Reading at offset 0 shows that the 32-bit write above landed at the start.
  ASSERT_TRUE(f.read_at(0, buffer, count));
  EXPECT_EQ(std::string(buffer, 2), "xy");
}

TEST_F(MyioTest, WideTransfersReportAFailedPositioningAsTheirOwnError) {
  Put("f.bin", "0123456789");
  cmyio f;
  ASSERT_TRUE(f.open("f.bin", cmyio::ReadWrite));
  FaultyCalls::fail_lseek = true;
  char buffer[4];
  unsigned count = 4;
  EXPECT_FALSE(f.read_at(2, buffer, count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_READ);
  EXPECT_STREQ(GetLastError()->context,
               "Error reading on \"f.bin\": Error seeking on \"f.bin\"");
  count = 4;
  EXPECT_FALSE(f.write_at(2, "abcd", count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_WRITE);
  EXPECT_STREQ(GetLastError()->context,
               "Error writing on \"f.bin\": Error seeking on \"f.bin\"");
  std::uint64_t length = 99;
  // When the seek fails, size leaves its output untouched at 99.
  EXPECT_FALSE(f.size(length));
  EXPECT_EQ(length, 99u);
  FaultyCalls::fail_lseek = false;
  FaultyCalls::fail_ftruncate = true;
  // A failed truncate64 carries only its own context, with no seek part.
  EXPECT_FALSE(f.truncate64(4));
  EXPECT_STREQ(GetLastError()->context, "Error truncating \"f.bin\"");
  FaultyCalls::fail_ftruncate = false;
  EXPECT_EQ(Slurp("f.bin"), "0123456789");
}

TEST_F(MyioTest, TruncateReportsAFailure) {
  cmyio f;
  ASSERT_TRUE(f.open("tf.bin", cmyio::ReadWrite));
  FaultyCalls::fail_ftruncate = true;
  // A failed truncate is reported as ERR_WRITE.
  EXPECT_FALSE(f.truncate(4));
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_WRITE);
  EXPECT_STREQ(GetLastError()->context, "Error truncating \"tf.bin\"");
}

TEST_F(MyioTest, GetlineGivesEachLineThenNothing) {
  Put("l.txt", "ab\ncd");
  cmyio f;
  ASSERT_TRUE(f.open("l.txt", cmyio::ReadOnly));
  char buffer[100];
  unsigned size = 100;
  ASSERT_TRUE(f.getline(buffer, size));
  // getline keeps the newline and counts it, so "ab\n" gives 3, and the position moves past it.
  EXPECT_EQ(size, 3u);
  EXPECT_STREQ(buffer, "ab\n");
  EXPECT_EQ(f.position(), 3);
  size = 100;
  ASSERT_TRUE(f.getline(buffer, size));
  EXPECT_EQ(size, 2u);
  EXPECT_STREQ(buffer, "cd");
  size = 100;
  // At end of file, getline still returns true, with size 0 and an empty string.
  ASSERT_TRUE(f.getline(buffer, size));
  EXPECT_EQ(size, 0u);
  EXPECT_STREQ(buffer, "");
}

TEST_F(MyioTest, GetlineSplitsALineLongerThanTheBuffer) {
  Put("long.txt", "abcdef\ng");
  cmyio f;
  ASSERT_TRUE(f.open("long.txt", cmyio::ReadOnly));
  char buffer[5];
  unsigned size = 5;
  // With a 5-byte buffer, 4 characters and the terminator fit; the rest of the line comes on the
  // next call, with its newline.
  ASSERT_TRUE(f.getline(buffer, size));
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(buffer, "abcd");
  size = 5;
  ASSERT_TRUE(f.getline(buffer, size));
  EXPECT_STREQ(buffer, "ef\n");
  EXPECT_EQ(size, 3u);
}

TEST_F(MyioTest, CloseOfAClosedObjectFails) {
  cmyio f;
  EXPECT_FALSE(f.close());
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_CLOSE);
  // A closed object has an empty name, which appears as "" in the context.
  EXPECT_STREQ(GetLastError()->context, "Error closing file \"\"");
}

TEST_F(MyioTest, TransfersOnAClosedObjectFailWithAnEmptyName) {
  cmyio f;
  char buffer[4];
  unsigned count = 4;
  EXPECT_FALSE(f.read(buffer, count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_READ);
  // read on a closed object fails first at positioning, so the seek context is appended; lseek
  // alone reports only its own context.
  EXPECT_STREQ(GetLastError()->context, "Error reading on \"\": Error seeking on \"\"");
  EXPECT_FALSE(f.lseek(std::int32_t{0}, cmyio::FromEnd));
  EXPECT_STREQ(GetLastError()->context, "Error seeking on \"\"");
}

TEST_F(MyioTest, CloseEmptiesTheName) {
  cmyio f;
  ASSERT_TRUE(f.open("c.bin", cmyio::ReadWrite));
  EXPECT_STREQ(f.name(), "c.bin");
  EXPECT_TRUE(f.close());
  EXPECT_FALSE(f.is_open());
  // A successful close also clears the name.
  EXPECT_STREQ(f.name(), "");
}

TEST_F(MyioTest, AFailedCloseStillLeavesTheObjectClosed) {
  Put("other.bin", "keep");
  int reused = -1;
  {
    cmyio f;
    ASSERT_TRUE(f.open("fc.bin", cmyio::ReadWrite));
    int released = FaultyCalls::last_fd;
    FaultyCalls::fail_close = true;
    EXPECT_FALSE(f.close());
    FaultyCalls::fail_close = false;
    EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_CLOSE);
    EXPECT_STREQ(GetLastError()->context, "Error closing file \"fc.bin\"");
    // Even after a failed close, the object counts itself closed, because the descriptor was
    // already released.
    EXPECT_FALSE(f.is_open());
    // The process reuses the number; the object's destructor must leave it alone. dup2 puts
    // the other file on that very number, whatever number the kernel would hand out next.
    int other = ::open("other.bin", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    reused = other == released ? other : ::dup2(other, released);
    if (other != released) ::close(other);
    ASSERT_EQ(reused, released);
  }
  // The reused number is still open after the object's destructor ran, so the destructor did not
  // close it a second time.
  EXPECT_NE(fcntl(reused, F_GETFD), -1);
  ::close(reused);
}

TEST_F(MyioTest, TheRuntimeWrappersKeepNoTransactions) {
  EXPECT_FALSE(InTransaction());
  // InTransaction is false, transaction(1) is accepted, and mysync gives 0.
  transaction(1);
  EXPECT_EQ(mysync(0), 0);
  Put("a.bin", "x");
  // myaccess returns 0 when the access is allowed and -1 otherwise; mode 6 asks for read and
  // write.
  EXPECT_EQ(myaccess("a.bin", 6), 0);
  EXPECT_EQ(myaccess("none.bin", 0), -1);
}

TEST_F(MyioTest, CreateMakesOnlyANewFileWithExactlyTheBitsAsked) {
  // Even under umask 077 the file gets exactly 0640, so the mask does not reduce the bits create
  // is given.
  mode_t old_mask = umask(077);
  {
    cmyio f;
    ASSERT_TRUE(f.create("new.bin", 0640));
    ASSERT_TRUE(f.write("abc", 3u));
    EXPECT_TRUE(f.flush_to_disk());
  }
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat("new.bin", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Slurp("new.bin"), "abc");

  Put("target", "keep");
  ASSERT_EQ(::symlink("target", "link.bin"), 0);
  // create refuses both an existing file and a symbolic link, and the link's target is left
  // unchanged.
  for (const char* taken : {"new.bin", "link.bin"}) {
    cmyio again;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(again.create(taken, 0600)) << taken;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_OPEN);
    EXPECT_FALSE(again.is_open());
  }
  EXPECT_EQ(Slurp("target"), "keep");
  cmyio bad;
  // 01000 is the sticky bit, outside the bits create accepts, so the call fails and no file is
  // made.
  EXPECT_FALSE(bad.create("bits.bin", 01000));
  EXPECT_FALSE(cmyio::access("bits.bin", 0));
}

TEST_F(MyioTest, RenameAndRemoveReportThroughTheLastError) {
  Put("a.bin", "x");
  EXPECT_TRUE(cmyio::rename("a.bin", "b.bin"));
  EXPECT_EQ(Slurp("b.bin"), "x");
  // Renaming a missing source fails as ERR_WRITE, and the context names both paths.
  EXPECT_FALSE(cmyio::rename("a.bin", "c.bin"));
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_WRITE);
  EXPECT_STREQ(GetLastError()->context, "Error renaming \"a.bin\" to \"c.bin\"");
  EXPECT_TRUE(cmyio::remove("b.bin"));
  // Removing a file that is already gone counts as success.
  EXPECT_TRUE(cmyio::remove("b.bin"));  // already gone
  mkdir("folder", 0700);
  // A directory is not removed, and the failure carries its own context.
  EXPECT_FALSE(cmyio::remove("folder"));
  EXPECT_STREQ(GetLastError()->context, "Error removing \"folder\"");
}

}  // namespace
