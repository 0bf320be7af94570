// The status line's tracker of the printer's log, on a stream of memory and a clock the test
// sets.
#include "tools/common/log_progress.h"

#include <gtest/gtest.h>

#include <string>

#include "base/tests/status_screen.h"

namespace {

using testsupport::fake_now;
using testsupport::Screen;

TEST(StatusLineLogTest, BlocksOfEachReading) {
  Screen screen;
  StatusLine::LogBlocks log(screen.line());
  fake_now = 1;
  log.Block(600);
  EXPECT_EQ(screen.Take(), "\r1 bloque  600 B  600 B/s");
  fake_now = 1.1;
  log.Block(1200);
  EXPECT_EQ(screen.Take(), "");
  fake_now = 2;
  log.Reading(2);
  fake_now = 3;
  log.Block(600);
  EXPECT_EQ(screen.Take(), "\rlectura 2  1 bloque  600 B  600 B/s");
  fake_now = 4;
  log.Block(1200);
  EXPECT_EQ(screen.Take(), "\rlectura 2  2 bloques  1,2 kB  600 B/s");
  fake_now = 130;
  log.Done();
  EXPECT_EQ(screen.Take(),
            "\r2 bloques, 1,2 kB en 2:10, 2 lecturas\n");
}

TEST(StatusLineLogTest, OneReadingAndNone) {
  Screen screen;
  {
    StatusLine::LogBlocks log(screen.line());
    fake_now = 5;
    log.Done();
    EXPECT_EQ(screen.Take(), "\r0 bloques, 0 B en 0:05\n");
  }
  {
    StatusLine::LogBlocks log(screen.line());
  }
  EXPECT_EQ(screen.Take(), "");  // a reading that failed before its first block
}

// Into a pipe: the tracker has no line, so it writes nothing and reads no clock, not even those
// of the process's line.
TEST(StatusLineLogTest, WithoutALineNothingHappens) {
  Screen process;
  StatusLine::Use(process.line());
  testsupport::clock_reads = 0;
  {
    StatusLine::LogBlocks log(nullptr);
    log.Block(10);
    log.Reading(2);
    log.Block(10);
    log.Done();
  }
  {
    StatusLine::LogBlocks failed(nullptr);
    failed.Block(10);
  }  // and closed
  StatusLine::Use(nullptr);
  EXPECT_EQ(process.Take(), "");
  EXPECT_EQ(testsupport::clock_reads, 0);
}

}  // namespace
