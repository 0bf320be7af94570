// The status line's texts, its estimates and what it writes, on a stream of memory and a clock
// the test sets.
#include "base/status_line.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "base/tests/status_screen.h"

namespace {

using StatusLine::Line;
using testsupport::fake_now;
using testsupport::Screen;

TEST(StatusLineTextTest, Bytes) {
  const struct {
    uint64_t bytes;
    const char* text;
  } kCases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1,0 kB"},
      {1049, "1,0 kB"},
      {1050, "1,1 kB"},
      {45300, "45,3 kB"},
      {999949, "999,9 kB"},
      {999950, "1,0 MB"},  // not 1000,0 kB
      {2900000, "2,9 MB"},
      {1234567890, "1,2 GB"},
      {UINT64_MAX, "18,4 EB"},
  };
  for (const auto& c : kCases) EXPECT_EQ(StatusLine::Bytes(c.bytes), c.text) << c.bytes;
}

TEST(StatusLineTextTest, Rate) {
  EXPECT_EQ(StatusLine::Rate(1100), "1,1 kB/s");
  EXPECT_EQ(StatusLine::Rate(959.6), "960 B/s");
  EXPECT_EQ(StatusLine::Rate(0.4), "0 B/s");
  EXPECT_EQ(StatusLine::Rate(-5), "0 B/s");
}

TEST(StatusLineTextTest, Duration) {
  const struct {
    double seconds;
    const char* text;
  } kCases[] = {
      {0, "0:00"},       {7.4, "0:07"},       {7.5, "0:08"},          {59.6, "1:00"},
      {3130, "52:10"},   {3599.4, "59:59"},   {3599.5, "1:00:00"},    {3723, "1:02:03"},
      {-3, "0:00"},      {360000, "100:00:00"},
  };
  for (const auto& c : kCases) EXPECT_EQ(StatusLine::Duration(c.seconds), c.text) << c.seconds;
}

TEST(StatusLineTextTest, CountAndFit) {
  EXPECT_EQ(StatusLine::Count(1, "zeta", "zetas"), "1 zeta");
  EXPECT_EQ(StatusLine::Count(0, "zeta", "zetas"), "0 zetas");
  EXPECT_EQ(StatusLine::Count(30, "zeta", "zetas"), "30 zetas");
  EXPECT_EQ(StatusLine::Fit("abcdef", 4), "abc");
  EXPECT_EQ(StatusLine::Fit("abcd", 4), "abc");  // the last column stays free
  EXPECT_EQ(StatusLine::Fit("abc", 4), "abc");
  EXPECT_EQ(StatusLine::Fit("abc", 1), "");
  EXPECT_EQ(StatusLine::Fit("abc", 0), "");
}

// 30 Zs of 100000 bytes on average, 1000 bytes a second so far.
TEST(StatusLineEstimateTest, TimeLeftByBytes) {
  const struct {
    const char* name;
    unsigned total, done;
    uint64_t done_bytes, bytes;
    double elapsed, left;
  } kCases[] = {
      {"current Z just begun", 30, 12, 1200000, 1200000, 1200, 1800},
      {"current Z half read", 30, 12, 1200000, 1250000, 1250, 1750},
      {"current Z above the average", 30, 12, 1200000, 1400000, 1400, 1700},
      {"slower line, same bytes", 30, 12, 1200000, 1200000, 2400, 3600},
      {"last Z above the average", 30, 29, 2900000, 3050000, 3050, 0},
      {"last Z half read", 30, 29, 2900000, 2950000, 2950, 50},
      {"every Z whole", 30, 30, 3000000, 3000000, 3000, 0},
      {"no Z whole yet", 30, 0, 0, 50000, 50, -1},
      {"whole Zs without bytes", 30, 3, 0, 50000, 50, -1},
      {"no time yet", 30, 12, 1200000, 1200000, 0, -1},
  };
  for (const auto& c : kCases) {
    EXPECT_DOUBLE_EQ(StatusLine::TimeLeft(c.total, c.done, c.done_bytes, c.bytes, c.elapsed),
                     c.left)
        << c.name;
  }
}

TEST(StatusLineEstimateTest, TimeLeftByZetas) {
  EXPECT_DOUBLE_EQ(StatusLine::TimeLeft(8, 4, 12.0), 12);
  EXPECT_DOUBLE_EQ(StatusLine::TimeLeft(8, 1, 2.0), 14);
  EXPECT_DOUBLE_EQ(StatusLine::TimeLeft(8, 8, 10.0), 0);
  EXPECT_LT(StatusLine::TimeLeft(8, 0, 5.0), 0);
  EXPECT_LT(StatusLine::TimeLeft(8, 3, 0.0), 0);
}

TEST(StatusLineEstimateTest, RecentRateFollowsTheLastSeconds) {
  StatusLine::RecentRate rate;
  EXPECT_LT(rate.PerSecond(), 0);
  rate.Add(0, 0);
  EXPECT_LT(rate.PerSecond(), 0);
  rate.Add(0, 100);  // no time between them
  EXPECT_LT(rate.PerSecond(), 0);
  uint64_t bytes = 0;
  for (int i = 1; i <= 40; ++i) rate.Add(i * 0.25, bytes += 250);  // 1000 B/s for 10 s
  EXPECT_DOUBLE_EQ(rate.PerSecond(), 1000);
  for (int i = 41; i <= 80; ++i) rate.Add(i * 0.25, bytes += 25);  // then 100 B/s for 10 s
  EXPECT_DOUBLE_EQ(rate.PerSecond(), 100);
  // More samples in the window than are kept: the oldest kept count.
  for (int i = 1; i <= 320; ++i) rate.Add(20 + i * 0.01, bytes += 50);  // 5000 B/s
  EXPECT_NEAR(rate.PerSecond(), 5000, 1e-6);
}

TEST(StatusLineTest, RewritesInPlaceAndBlanksWhatAShorterTextLeaves) {
  Screen screen;
  Line* line = screen.line();
  line->Show("Z 1 (1 de 3)  12,0 kB", 0);
  EXPECT_EQ(screen.Take(), "\rZ 1 (1 de 3)  12,0 kB");
  line->Show("Z 2", 1);
  EXPECT_EQ(screen.Take(), "\rZ 2" + std::string(18, ' '));
  line->End("3 zetas");
  EXPECT_EQ(screen.Take(), "\r3 zetas\n");
  EXPECT_FALSE(line->shown());
  line->Show("next", 2);  // a new line: nothing to blank
  EXPECT_EQ(screen.Take(), "\rnext");
}

TEST(StatusLineTest, IsCutToTheWidth) {
  Screen screen(10);
  screen.line()->Show("Z 245 (12 de 30)  1,2 MB", 0);
  EXPECT_EQ(screen.Take(), "\rZ 245 (12");
  screen.line()->End("30 zetas, 2,9 MB en 52:10");
  EXPECT_EQ(screen.Take(), "\r30 zetas,\n");
}

// The totals are never cut: a terminal narrower than they are wraps them.
TEST(StatusLineTest, TheTotalsAreWrittenWhole) {
  Screen screen(20);
  screen.line()->Show("Z 5 (5 de 6)  31,6 kB  1,1 kB/s", 0);
  EXPECT_EQ(screen.Take(), "\rZ 5 (5 de 6)  31,6 ");
  screen.line()->Finish("6 zetas, 31,6 kB en 0:12");
  EXPECT_EQ(screen.Take(), "\r6 zetas, 31,6 kB en 0:12\n");
  EXPECT_FALSE(screen.line()->shown());
  screen.line()->Show("x", 1);
  screen.line()->Finish("1 zeta");  // shorter: the blanks over the line before it
  EXPECT_EQ(screen.Take(), "\rx\r1 zeta\n");
}

// A terminal of the test's own, whose width the test changes as a user resizes a window.
class ResizedTerminal {
 public:
  explicit ResizedTerminal(unsigned short columns) {
    ok_ = openpty(&master_, &slave_, nullptr, nullptr, nullptr) == 0;
    Resize(columns);
  }
  ~ResizedTerminal() {
    if (!ok_) return;
    close(master_);
    close(slave_);
  }
  ResizedTerminal(const ResizedTerminal&) = delete;
  ResizedTerminal& operator=(const ResizedTerminal&) = delete;

  bool ok() const { return ok_; }
  int fd() const { return slave_; }
  void Resize(unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (ok_) ioctl(master_, TIOCSWINSZ, &size);
  }

 private:
  bool ok_ = false;
  int master_ = -1;
  int slave_ = -1;
};

struct ResizeCase {
  const char* name;
  unsigned short columns;  // after the first line, 60 characters wide at 80 columns
  bool break_line;         // Break, or a shorter line
  std::string written;     // what follows
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class StatusLineResizeTest : public ::testing::TestWithParam<ResizeCase> {};

// The blanks over what the longer line left never pass the terminal's current width, where they
// would wrap and leave a piece of line on a row of its own.
TEST_P(StatusLineResizeTest, TheBlanksStayWithinTheCurrentWidth) {
  const ResizeCase& c = GetParam();
  ResizedTerminal terminal(80);
  ASSERT_TRUE(terminal.ok());
  Screen screen(80, terminal.fd());
  Line* line = screen.line();
  const std::string wide = "Z 245 (12 de 30)  1,2 MB  1,1 kB/s  quedan 25:03" + std::string(12, '.');
  line->Show(wide, 0);
  EXPECT_EQ(screen.Take(), "\r" + wide);
  terminal.Resize(c.columns);
  if (c.break_line) {
    line->Break();
  } else {
    line->Show("Z 246 (13 de 30)", 1);
  }
  EXPECT_EQ(screen.Take(), c.written);
}

const ResizeCase kResizes[] = {
    {"NarrowerThenAShorterLine", 20, false, "\rZ 246 (13 de 30)   "},
    {"NarrowerThanTheShorterLine", 10, false, "\rZ 246 (13"},
    {"NarrowerThenABreak", 20, true, "\r                   \r"},
    {"OneColumnThenABreak", 1, true, "\r\r"},
    {"WiderThenAShorterLine", 100, false, "\rZ 246 (13 de 30)" + std::string(44, ' ')},
};

INSTANTIATE_TEST_SUITE_P(Terminals, StatusLineResizeTest, ::testing::ValuesIn(kResizes),
                         [](const ::testing::TestParamInfo<ResizeCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(StatusLineTest, RewritesAtMostFourTimesASecond) {
  Screen screen;
  Line* line = screen.line();
  EXPECT_TRUE(line->Due(0));
  line->Show("a", 0);
  EXPECT_FALSE(line->Due(0.2));
  EXPECT_TRUE(line->Due(0.25));
  // Offer keeps what is not due, and Tick shows it once it is.
  line->Offer("b", 0.1);
  EXPECT_EQ(screen.Take(), "\ra");
  fake_now = 0.2;
  line->Tick();
  EXPECT_EQ(screen.Take(), "");
  fake_now = 0.3;
  line->Tick();
  EXPECT_EQ(screen.Take(), "\rb");
  line->Tick();  // nothing kept
  EXPECT_EQ(screen.Take(), "");
  line->Offer("c", 0.6);  // due: at once
  EXPECT_EQ(screen.Take(), "\rc");
}

TEST(StatusLineTest, BreakMakesRoomForAnotherLineAndTickBringsTheLineBack) {
  Screen screen;
  Line* line = screen.line();
  line->Break();  // nothing shown
  EXPECT_EQ(screen.Take(), "");
  line->Show("copia 3", 0);
  screen.Take();
  line->Break();
  EXPECT_EQ(screen.Take(), "\r       \r");
  EXPECT_FALSE(line->shown());
  line->Break();
  EXPECT_EQ(screen.Take(), "");
  fake_now = 1;
  line->Tick();
  EXPECT_EQ(screen.Take(), "\rcopia 3");
  line->Close();
  EXPECT_EQ(screen.Take(), "\n");
  line->Close();
  EXPECT_EQ(screen.Take(), "");
}

TEST(StatusLineProcessTest, NoLineUnlessOneIsGiven) {
  EXPECT_EQ(StatusLine::Terminal(), nullptr);
  StatusLine::Break();
  StatusLine::Tick();
  Screen screen;
  StatusLine::Use(screen.line());
  EXPECT_EQ(StatusLine::Terminal(), screen.line());
  screen.line()->Show("x", 0);
  StatusLine::Break();
  EXPECT_EQ(screen.Take(), "\rx\r \r");
  StatusLine::Use(nullptr);
}

}  // namespace
