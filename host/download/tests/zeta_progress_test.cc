// The status line's tracker of a run over Zs, on a stream of memory and a clock the test sets.
#include "host/download/zeta_progress.h"

#include <gtest/gtest.h>

#include <string>

#include "base/tests/status_screen.h"

namespace {

using testsupport::fake_now;
using testsupport::Screen;

TEST(StatusLineZetasTest, ADownloadOfTape) {
  Screen screen;
  {
    StatusLine::Zetas zetas(screen.line(), 234, 30, true);
    fake_now = 0.1;
    zetas.At(234, 500);
    EXPECT_EQ(screen.Take(), "\rZ 234 (1 de 30)  500 B  5,0 kB/s  calculando");
    fake_now = 0.2;
    zetas.At(234, 1000);  // not due
    EXPECT_EQ(screen.Take(), "");
    fake_now = 1.0;
    zetas.At(235, 1500);
    // One Z of 1000 bytes whole, 500 of the next: 28500 bytes to come at 1500 a second.
    EXPECT_EQ(screen.Take(), "\rZ 235 (2 de 30)  1,5 kB  1,5 kB/s  quedan 0:19");
    fake_now = 3130;
    zetas.Done(30);
    EXPECT_EQ(screen.Take(), "\r30 zetas, 1,5 kB en 52:10" + std::string(21, ' ') + "\n");
  }
  EXPECT_EQ(screen.Take(), "");  // done: the destructor writes nothing
}

TEST(StatusLineZetasTest, ARangeLeftToThePrinterHasNoPlaceAndNoTimeLeft) {
  Screen screen;
  StatusLine::Zetas zetas(screen.line(), 0, 0, true);
  fake_now = 2;
  zetas.At(5, 3000);
  EXPECT_EQ(screen.Take(), "\rZ 5  3,0 kB  1,5 kB/s");
}

TEST(StatusLineZetasTest, TheFiscalMemorysZetas) {
  Screen screen;
  StatusLine::Zetas zetas(screen.line(), 5, 8, false);
  zetas.At(5);
  EXPECT_EQ(screen.Take(), "\rZ 5 (1 de 8)  calculando");
  fake_now = 2;
  zetas.At(6);
  EXPECT_EQ(screen.Take(), "\rZ 6 (2 de 8)  quedan 0:14");
  fake_now = 16;
  zetas.Done(7);
  EXPECT_EQ(screen.Take(), "\r7 zetas en 0:16          \n");
}

TEST(StatusLineZetasTest, ARunThatEndsOtherwiseLeavesItsLineAsItStands) {
  Screen screen;
  {
    StatusLine::Zetas zetas(screen.line(), 1, 3, true);
    fake_now = 1;
    zetas.At(1, 1000);
    fake_now = 1.1;
    zetas.At(1, 1200);  // not shown yet
    screen.Take();
    fake_now = 2;
  }
  // One blank over what was left of "1,0 kB/s".
  EXPECT_EQ(screen.Take(), "\rZ 1 (1 de 3)  1,2 kB  600 B/s  calculando \n");
  {
    StatusLine::Zetas never(screen.line(), 1, 3, true);  // failed before its first block
  }
  EXPECT_EQ(screen.Take(), "");
}

// On a narrow terminal the line is cut, the totals that stay are not.
TEST(StatusLineZetasTest, TheTotalsAreNeverCut) {
  Screen screen(20);
  StatusLine::Zetas zetas(screen.line(), 1, 6, true);
  fake_now = 1;
  zetas.At(1, 31600);
  EXPECT_EQ(screen.Take(), "\rZ 1 (1 de 6)  31,6 ");
  fake_now = 12;
  zetas.Done(6);
  EXPECT_EQ(screen.Take(), "\r6 zetas, 31,6 kB en 0:12\n");
}

// Into a pipe: the tracker has no line, so it writes nothing and reads no clock, not even those
// of the process's line.
TEST(StatusLineZetasTest, WithoutALineNothingHappens) {
  Screen process;
  StatusLine::Use(process.line());
  testsupport::clock_reads = 0;
  {
    StatusLine::Zetas zetas(nullptr, 1, 3, true);
    zetas.At(1, 100);
    zetas.At(2, 200);
    zetas.Done(2);
  }
  {
    StatusLine::Zetas failed(nullptr, 1, 3, true);
    failed.At(1, 100);
  }  // and closed
  StatusLine::Use(nullptr);
  EXPECT_EQ(process.Take(), "");
  EXPECT_EQ(testsupport::clock_reads, 0);
}

}  // namespace
