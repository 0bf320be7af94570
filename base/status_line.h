// The status line: one line on the terminal that a long run rewrites in place, to say how far it
// is, how fast it goes and how long is left.
//
// The console tools show it only when their standard output is a terminal (UseTerminal), in place
// of the progress lines that they print otherwise, one per block of the link; into a pipe or a
// file they print those lines and nothing of this module reaches the output.
//
// On the terminal the line is rewritten after a carriage return, at most four times a second, and
// cut to one column less than the terminal is wide (the last column would make some terminals
// wrap); the blanks over what a longer line before it left stay within that width too, when the
// terminal has got narrower since. When a run's work ends, the line is written once more with the
// totals, whole however narrow the terminal (which wraps them), and ends with a line feed; a run
// that ends otherwise leaves the line as it stands and ends it. Any other line a
// tool prints while a status line is shown must come after Break, which blanks the status line
// and puts the cursor at its start; the next update writes the status line again below it.
//
// The texts are ASCII, so they read the same in code page 850 and in UTF-8. Numbers use a decimal
// comma: bytes in units of 1000 with one decimal ("950 B", "45,3 kB", "2,9 MB"), a rate as bytes
// a second ("1,1 kB/s") over the last kRateWindow seconds, a time as minutes and seconds ("0:07",
// "52:10") and beyond an hour as hours, minutes and seconds ("1:02:03").
//
// The trackers of the runs, beside what they track, make their texts of these pieces and write
// them on a Line: the Zs of a download or of the fiscal memory (host/download/zeta_progress.h), the
// printer's log (tools/common/log_progress.h), the copies (tools/common/copy_progress.h). They
// cost a run nothing without a line (null), and with one a clock read and a comparison an update;
// they write only when a rewrite is due. Single-threaded, like the tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace StatusLine {

// At most one rewrite in this many seconds.
constexpr double kRewriteInterval = 0.25;
// The rate is the one over the last this many seconds.
constexpr double kRateWindow = 5;
// The width taken when the terminal does not tell its own.
constexpr unsigned kDefaultColumns = 80;

// --- Texts --------------------------------------------------------------------------------

// "950 B" below 1000 bytes; otherwise kB, MB, GB, TB, PB or EB (of 1000) with one decimal,
// rounded.
std::string Bytes(uint64_t bytes);
// Bytes(bytes_per_second) + "/s"; a negative rate is 0.
std::string Rate(double bytes_per_second);
// Rounded to the second: "m:ss" below an hour, "h:mm:ss" from an hour on.
std::string Duration(double seconds);
// "1 zeta", "0 zetas", "30 zetas".
std::string Count(uint64_t n, const char* one, const char* many);
// The text cut to `columns` - 1 characters (nothing when `columns` is 0 or 1).
std::string Fit(const std::string& text, unsigned columns);

// --- Estimates ----------------------------------------------------------------------------

// Seconds left of a run over `total` Zs, by the bytes: `done` Zs are whole and held `done_bytes`
// bytes, `bytes` came in all in `elapsed` seconds. The Zs to come are taken to hold what the whole
// ones held on average, the current one at least as much as it holds so far, and the bytes to
// come to arrive at the rate of those so far. Negative (not known) until a Z with bytes is whole.
double TimeLeft(unsigned total, unsigned done, uint64_t done_bytes, uint64_t bytes,
                double elapsed);
// The same by the Zs alone, each taken to last what the whole ones did on average.
double TimeLeft(unsigned total, unsigned done, double elapsed);

// The rate of the last kRateWindow seconds, from the byte counts seen at given times (seconds of
// any monotonic clock, not going back).
class RecentRate {
 public:
  void Add(double time, uint64_t bytes);
  // Bytes a second between the oldest sample of the window and the newest; negative until two
  // samples lie apart in time.
  double PerSecond() const;

 private:
  static constexpr int kSamples = 64;  // more than the rewrites of one window
  double times_[kSamples] = {};
  uint64_t bytes_[kSamples] = {};
  int count_ = 0;
  int newest_ = -1;
};

// --- The line -----------------------------------------------------------------------------

// Seconds of the monotonic clock.
double MonotonicSeconds();

class Line {
 public:
  using Clock = double (*)();

  // Writes to `out`; the width is the terminal's on `terminal_fd`, or kDefaultColumns when it
  // has none; with `terminal_fd` -1 it is `columns`.
  Line(std::FILE* out, int terminal_fd, unsigned columns = kDefaultColumns,
       Clock clock = MonotonicSeconds);
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  double Now() const { return clock_(); }
  // Whether a rewrite may go out at `now`.
  bool Due(double now) const { return now >= next_; }
  // Writes `text` over the line (cut to the width) and holds the next rewrite off for
  // kRewriteInterval.
  void Show(const std::string& text, double now);
  // Shows `text` when a rewrite is due, and otherwise keeps it for Tick.
  void Offer(const std::string& text, double now);
  // Shows what is kept once a rewrite is due: the text that Offer kept, or the line that Break
  // took away.
  void Tick();
  // Blanks the line and leaves the cursor at its start, when one is shown.
  void Break();
  // Writes `text` over the line (cut to the width) and ends it.
  void End(const std::string& text);
  // Writes the totals over the line, whole, and ends it.
  void Finish(const std::string& totals);
  // Ends the line as it stands, when one is shown.
  void Close();
  bool shown() const { return shown_; }
  unsigned Columns() const;

 private:
  void Write(const std::string& text, bool whole);

  std::FILE* out_;
  int terminal_fd_;
  unsigned columns_;
  Clock clock_;
  double next_ = 0;
  bool shown_ = false;  // a line is on the screen, the cursor on it
  size_t width_ = 0;    // its characters
  std::string last_;    // the text it was written from
  std::string kept_;    // to show at the next Tick that is due
};

// The process's line: none until UseTerminal finds the standard output a terminal, or Use gives
// one.
void UseTerminal();
// `line` (which must outlive its use; null for none) as the process's line, for tests and
// benchmarks.
void Use(Line* line);
// The clock of the line that UseTerminal makes, in place of MonotonicSeconds (null puts it back):
// for the tools' own test builds (tools/common/tests/stepping_clock.h), before UseTerminal.
void SetTerminalClockForTesting(Line::Clock clock);
Line* Terminal();
// Terminal()->Break() when there is a line: call it before any other line the tool prints.
void Break();
// Terminal()->Tick() when there is a line: for a run that makes progress between the trackers'
// updates (the lines of one copy).
void Tick();

// --- Trackers -----------------------------------------------------------------------------

// What the trackers share: the line (null for none), the time they began, and the end of their
// line, which comes once.
class Tracker {
 protected:
  explicit Tracker(Line* line);
  // True the first time it is asked, when there is a line: the caller ends the line then.
  bool Ending();

  Line* const line_;
  const double start_;

 private:
  bool ended_ = false;
};

}  // namespace StatusLine
