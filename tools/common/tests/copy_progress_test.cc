// The status line's tracker of the copies, on a stream of memory and a clock the test sets.
#include "tools/common/copy_progress.h"

#include <gtest/gtest.h>

#include <string>

#include "base/tests/status_screen.h"

namespace {

using testsupport::fake_now;
using testsupport::Screen;

TEST(StatusLineCopiesTest, TheCopyAndHowManyOnceKnown) {
  Screen screen;
  StatusLine::Copies copies(screen.line(), 245, 249);
  copies.Zeta(245, 0, false);
  copies.Zeta(246, 2, false);
  copies.Copy();
  EXPECT_EQ(screen.Take(), "\rcopia 1 (Z 246, 2 de 5)");
  fake_now = 1;
  copies.Copy();
  EXPECT_EQ(screen.Take(), "\rcopia 2 (Z 246, 2 de 5)");
  copies.Zeta(249, 3, true);
  fake_now = 1.1;
  copies.Copy();  // not due: kept
  EXPECT_EQ(screen.Take(), "");
  fake_now = 1.5;
  StatusLine::Use(screen.line());
  StatusLine::Tick();
  StatusLine::Use(nullptr);
  EXPECT_EQ(screen.Take(), "\rcopia 3 de 5 (Z 249, 5 de 5)");
  fake_now = 185;
  copies.Copy();
  copies.Copy();
  copies.Done();
  // The second copy at once was not due: the totals follow the first.
  EXPECT_EQ(screen.Take(), "\rcopia 4 de 5 (Z 249, 5 de 5)\r5 copias en 3:05" +
                               std::string(12, ' ') + "\n");
}

TEST(StatusLineCopiesTest, NoCopyAtAll) {
  Screen screen;
  {
    StatusLine::Copies copies(screen.line(), 1, 3);
    copies.Zeta(3, 0, true);
  }
  EXPECT_EQ(screen.Take(), "");
  StatusLine::Copies copies(screen.line(), 1, 3);
  copies.Done();
  EXPECT_EQ(screen.Take(), "\r0 copias en 0:00\n");
}

// Into a pipe: the tracker has no line, so it writes nothing and reads no clock, not even those
// of the process's line.
TEST(StatusLineCopiesTest, WithoutALineNothingHappens) {
  Screen process;
  StatusLine::Use(process.line());
  testsupport::clock_reads = 0;
  {
    StatusLine::Copies copies(nullptr, 1, 3);
    copies.Zeta(1, 1, false);
    copies.Copy();
    copies.Done();
  }
  {
    StatusLine::Copies failed(nullptr, 1, 3);
    failed.Zeta(1, 1, true);
    failed.Copy();
  }  // and closed
  StatusLine::Use(nullptr);
  EXPECT_EQ(process.Take(), "");
  EXPECT_EQ(testsupport::clock_reads, 0);
}

}  // namespace
