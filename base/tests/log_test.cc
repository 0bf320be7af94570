/*
 * Tests the log, which writes dated lines to log1.log and switches to log2.log for the rest of the
 * run once a write there fails. Also tests the reader, which hands back both files in chunks. The
 * fixture fixes the clock at a known local time and routes open and write through FailingLog1.
 * That lets a test make log1.log writes fail or fall short while other files are written normally.
 * TearDown resets the log's state, so one test's switch to log2.log does not carry into the next.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/error_handling.h"
#include "base/myio.h"
#include "platform/clock.h"
#include "testing/support/local_time.h"
#include "testing/support/planted_names.h"
#include "testing/support/scratch_dir.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

using testsupport::LocalTime;

std::tm Jan5th2008() { return LocalTime(2008, 1, 5, 13, 45, 30); }
std::tm Year2097() { return LocalTime(2097, 1, 1, 8, 0, 1); }

// Writes to "log1.log" can be made to fail, or to fall short by `short_by` bytes.
struct FailingLog1 {
  // Holds the descriptor from the latest open of log1.log, or -1; Write compares against it to
  // decide which writes to damage.
  static inline int log1_fd = -1;
  static inline bool fail = false;
  // When nonzero and smaller than a write's count, the write claims success but only count -
  // short_by bytes reach the file.
  static inline std::size_t short_by = 0;

  static int Open(const char* path, int flags, mode_t permission) {
    int fd = SystemFileCalls().open(path, flags, permission);
    // The number of a closed log1.log may come back for another file.
    if (std::strcmp(path, "log1.log") == 0) {
      log1_fd = fd;
    } else if (fd == log1_fd) {
      log1_fd = -1;
    }
    return fd;
  }
  static ssize_t Write(int fd, const void* buffer, std::size_t count) {
    if (fd == log1_fd && fail) {
      // A count no larger than short_by cannot be shortened and still write something, so it fails
      // the way a full disk would.
      if (short_by == 0 || count <= short_by) return errno = ENOSPC, -1;
      // For example, the 24-byte line "05/01/08 13:45:30: two\r\n" with short_by 4 puts only its
      // first 20 bytes on disk.
      return SystemFileCalls().write(fd, buffer, count - short_by);
    }
    return SystemFileCalls().write(fd, buffer, count);
  }
};

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    // This fixed time is why every line in these tests starts with "05/01/08 13:45:30: " (day,
    // month, two-digit year, then the time).
    platform::SetLocalTimeSourceForTesting(Jan5th2008);
    FailingLog1::log1_fd = -1;
    FailingLog1::fail = false;
    FailingLog1::short_by = 0;
    calls_ = SystemFileCalls();
    calls_.open = FailingLog1::Open;
    calls_.write = FailingLog1::Write;
    SetFileSystemCallsForTesting(&calls_);
  }
  void TearDown() override {
    // The log's state outlives a single test; without this reset, the switch to log2.log made
    // after a failure would stay in effect.
    Log::ResetForTesting();
    SetFileSystemCallsForTesting(nullptr);
    platform::SetLocalTimeSourceForTesting(nullptr);
  }

  // Everything the reader delivers, `chunk` bytes at a time; `calls` counts the true results.
  std::string ReadAll(unsigned chunk, int* calls = nullptr) {
    std::string out;
    unsigned char buffer[4096];
    unsigned size = chunk;
    // size carries the buffer's room into each call and the count delivered out of it, which is
    // why the loop refills it before every call.
    for (bool more = Log::ReadFirst(buffer, size); more; more = Log::ReadNext(buffer, size)) {
      out.append(reinterpret_cast<char*>(buffer), size);
      if (calls != nullptr) ++*calls;
      size = chunk;
    }
    return out;
  }

  testsupport::ScratchDir dir_;
  FileSystemCalls calls_{};
};

TEST_F(LogTest, TheLineCarriesDateTimeAndTextWithCrLf) {
  Log::Write("Opening %s", "copy.aud");
  // Each line ends in CR LF, not a bare LF.
  EXPECT_EQ(Slurp("log1.log"), "05/01/08 13:45:30: Opening copy.aud\r\n");
}

TEST_F(LogTest, TheFirstLineIsAppendedToAnExistingLog1) {
  Put("log1.log", "old\r\n");
  Log::Write("new");
  Log::Write("next");
  // New lines go after the existing content of log1.log, and log2.log receives nothing while
  // log1.log keeps working.
  EXPECT_EQ(Slurp("log1.log"),
            "old\r\n05/01/08 13:45:30: new\r\n05/01/08 13:45:30: next\r\n");
  EXPECT_EQ(Slurp("log2.log"), "");
}

TEST_F(LogTest, ALongTextIsCutTo511Characters) {
  Log::Write("%s", std::string(600, 'x').c_str());
  // After the date prefix, 511 of the 600 characters are kept.
  EXPECT_EQ(Slurp("log1.log"), "05/01/08 13:45:30: " + std::string(511, 'x') + "\r\n");
}

TEST_F(LogTest, OutsideTheDateWindowTheLineBeginsWithTheBlank) {
  platform::SetLocalTimeSourceForTesting(Year2097);
  Log::Write("late");
  // Outside the dates the two-digit form covers, the date part is dropped, leaving a blank before
  // the time.
  EXPECT_EQ(Slurp("log1.log"), " 08:00:01: late\r\n");
}

TEST_F(LogTest, AFailedWriteChangesToTheOtherFileForGood) {
  Log::Write("one");
  FailingLog1::fail = true;
  Log::Write("two");
  FailingLog1::fail = false;
  Log::Write("three");
  EXPECT_EQ(Slurp("log1.log"), "05/01/08 13:45:30: one\r\n");
  // The failed line itself goes to log2.log, and the log keeps using log2.log even after log1.log
  // works again.
  EXPECT_EQ(Slurp("log2.log"), "05/01/08 13:45:30: two\r\n05/01/08 13:45:30: three\r\n");
}

TEST_F(LogTest, AShortWriteLeavesTheLineInPartAndThenWhole) {
  Put("log2.log", "kept\r\n");
  Log::Write("one");
  FailingLog1::fail = true;
  FailingLog1::short_by = 4;  // the line goes out without "wo\r\n"
  Log::Write("two");
  // The 20 bytes that got through stay in log1.log with no line end, and the whole line is then
  // appended after what log2.log already held.
  EXPECT_EQ(Slurp("log1.log"), "05/01/08 13:45:30: one\r\n05/01/08 13:45:30: t");
  EXPECT_EQ(Slurp("log2.log"), "kept\r\n05/01/08 13:45:30: two\r\n");
}

TEST_F(LogTest, AFailureOfTheLogLeavesTheCallersError) {
  Log::Write("one");
  ErrorHandling::Return(ErrorHandling::ERR_AUDIT_INVALID, "caller");
  FailingLog1::fail = true;
  Log::Write("two");
  // The log's own failure does not overwrite the last-error record the caller set.
  EXPECT_EQ(ErrorHandling::GetLastError()->code, ErrorHandling::ERR_AUDIT_INVALID);
  EXPECT_STREQ(ErrorHandling::GetLastError()->context, "caller");
}

TEST_F(LogTest, TheReaderStartsWithTheStrictlyLargerFile) {
  struct Case {
    std::size_t size1;
    bool log1_first;
  };
  // With sizes 100 and 100, log2.log comes first, so log1.log leads only when it is strictly
  // larger; at 99 it comes last.
  for (Case c : {Case{100, false}, Case{101, true}, Case{99, false}}) {
    Put("log1.log", std::string(c.size1, '1'));
    Put("log2.log", std::string(100, '2'));
    std::string all = ReadAll(4096);
    ASSERT_EQ(all.size(), c.size1 + 100);
    EXPECT_EQ(all.front(), c.log1_first ? '1' : '2') << c.size1;
    EXPECT_EQ(all.back(), c.log1_first ? '2' : '1') << c.size1;
  }
}

TEST_F(LogTest, TheReaderGivesBothFilesInChunksThenFalse) {
  std::string one(150, 'a');
  std::string two(70, 'b');
  Put("log1.log", one);
  Put("log2.log", two);
  int calls = 0;
  EXPECT_EQ(ReadAll(64, &calls), one + two);
  EXPECT_EQ(calls, 5);  // 64, 64, 22 of log1.log; 64, 6 of log2.log
}

TEST_F(LogTest, TheReaderCreatesMissingFilesAndFindsNothing) {
  unsigned char buffer[16];
  unsigned size = sizeof buffer;
  EXPECT_FALSE(Log::ReadFirst(buffer, size));
  // With neither file present, ReadFirst creates both, delivers 0 bytes and returns false.
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(cmyio::access("log1.log", 0));
  EXPECT_TRUE(cmyio::access("log2.log", 0));
}

TEST_F(LogTest, TheReaderFailsWhenAFileCannotBeOpened) {
  Put("log1.log", "some bytes");
  // A directory under the log2.log name makes its open fail; ReadFirst then returns false with 0
  // bytes, even though log1.log holds data.
  ASSERT_TRUE(std::filesystem::create_directory("log2.log"));
  unsigned char buffer[16];
  unsigned size = sizeof buffer;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Log::ReadFirst(buffer, size));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(size, 0u);
}

TEST_F(LogTest, TheReaderReadsWhatTheLogWrote) {
  Log::Write("a");
  Log::Write("b");
  // A chunk size of 7 splits lines midway; the joined output must still equal both lines exactly.
  EXPECT_EQ(ReadAll(7), "05/01/08 13:45:30: a\r\n05/01/08 13:45:30: b\r\n");
}

// A name of the pair planted as a link, as no regular file or as a second name of another file
// takes no line and gives nothing to the reader: what it leads to is never touched.
class PlantedLogTest : public LogTest,
                       public testing::WithParamInterface<testsupport::PlantedCase> {};

// A planted log1.log takes neither the line nor a replacement, and the log does not fall back to
// log2.log either.
TEST_P(PlantedLogTest, Log1TakesNoLine) {
  testsupport::Plant("log1.log", GetParam().planted);
  testing::internal::CaptureStderr();
  Log::Write("lost");
  unsigned char buffer[16];
  unsigned size = sizeof buffer;
  EXPECT_FALSE(Log::ReadFirst(buffer, size));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(testsupport::Untouched("log1.log", GetParam().planted));
  EXPECT_FALSE(std::filesystem::exists("log2.log"));
}

// log1.log works for the first line and then fails, so this isolates the switch to a planted
// log2.log.
TEST_P(PlantedLogTest, Log2TakesNoLineWhenLog1Fails) {
  testsupport::Plant("log2.log", GetParam().planted);
  Log::Write("one");
  FailingLog1::fail = true;
  testing::internal::CaptureStderr();
  Log::Write("two");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Slurp("log1.log"), "05/01/08 13:45:30: one\r\n");
  EXPECT_TRUE(testsupport::Untouched("log2.log", GetParam().planted));
}

// Each planted kind from OverwrittenCases becomes a separate test, named by PlantedName.
INSTANTIATE_TEST_SUITE_P(Names, PlantedLogTest, testing::ValuesIn(testsupport::OverwrittenCases()),
                         testsupport::PlantedName);

}  // namespace
