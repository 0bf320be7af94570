// The status line: one line on the terminal that a long run rewrites in place, to say how far it
// is, how fast it goes and how long is left.
//
// The console tools show it only when their standard output is a terminal (UseTerminal), in place
// of the progress lines that they print otherwise, one per block of the link; into a pipe or a
// file they print those lines as always and nothing of this module reaches the output.
//
// On the terminal the line is rewritten after a carriage return, at most four times a second, and
// cut to one column less than the terminal is wide (the last column would make some terminals
// wrap). When a run's work ends, the line is written once more with the totals and ends with a
// line feed; a run that ends otherwise leaves the line as it stands and ends it. Any other line a
// tool prints while a status line is shown must come after Break, which blanks the status line
// and puts the cursor at its start; the next update writes the status line again below it.
//
// The texts are ASCII, so they read the same in code page 850 and in UTF-8. Numbers use a decimal
// comma: bytes in units of 1000 with one decimal ("950 B", "45,3 kB", "2,9 MB"), a rate as bytes
// a second ("1,1 kB/s") over the last kRateWindow seconds, a time as minutes and seconds ("0:07",
// "52:10") and beyond an hour as hours, minutes and seconds ("1:02:03").
//
//   a download of Zs   "Z 245 (12 de 30)  1,2 MB  1,1 kB/s  quedan 25:03"
//                      ("calculando" in place of the time left until a Z with data is whole; no
//                      place and no time left when the range is the printer's choice, 0 to 0)
//                      at the end "30 zetas, 2,9 MB en 52:10"
//   the fiscal memory  "Z 5 (1 de 8)  quedan 0:12", at the end "8 zetas en 0:12"
//   the printer's log  "45 bloques  12,3 kB  1,1 kB/s" ("lectura 2  ..." from the second reading
//                      on), at the end "120 bloques, 45,3 kB en 2:10" (", 2 lecturas" after it
//                      when the log was read more than once)
//   copies             "copia 3 (Z 246, 2 de 5)", "copia 11 de 12 (Z 250, 5 de 5)" once the
//                      Zs still to come hold no more copies, at the end "12 copias en 3:05"
//
// The trackers (Zetas, LogBlocks, Copies) cost a run nothing without a line (null), and with one
// a clock read and a comparison an update; they write only when a rewrite is due.
// Single-threaded, like the tools.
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
  // Writes `text` over the line and ends it.
  void End(const std::string& text);
  // Ends the line as it stands, when one is shown.
  void Close();
  bool shown() const { return shown_; }
  unsigned Columns() const;

 private:
  void Write(const std::string& text);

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

// A run over a range of Zs: the audit tape's download, block by block with the bytes of tape so
// far, or the fiscal memory's Zs, one at a time without bytes.
class Zetas : private Tracker {
 public:
  // `count` Zs from `first` on; 0 when the range is not known.
  Zetas(Line* line, unsigned first, unsigned count, bool with_bytes);
  ~Zetas() { Close(); }
  Zetas(const Zetas&) = delete;
  Zetas& operator=(const Zetas&) = delete;

  // Z `z` is being read; `bytes` have come so far, the Z's own among them.
  void At(unsigned z, uint64_t bytes = 0) {
    if (line_ == nullptr) return;
    if (z != z_ || !started_) NewZ(z);
    bytes_ = bytes;
    const double now = line_->Now();
    if (line_->Due(now)) Show(now);
  }
  // The totals, with the number of Zs the run brought.
  void Done(unsigned zetas);
  // A run that ended otherwise: the line as it stands now, then a line feed.
  void Close();

  // The texts, for a line written at `now`.
  std::string Text(double now) const;
  std::string Totals(unsigned zetas, double now) const;

 private:
  void NewZ(unsigned z);
  void Show(double now);
  unsigned Place() const;  // from 1

  const unsigned first_, count_;
  const bool with_bytes_;
  RecentRate rate_;
  bool started_ = false;
  unsigned z_ = 0;
  uint64_t bytes_ = 0;
  uint64_t done_bytes_ = 0;  // of the Zs before the current one
};

// The printer's log, block by block, read once or more.
class LogBlocks : private Tracker {
 public:
  explicit LogBlocks(Line* line);
  ~LogBlocks() { Close(); }
  LogBlocks(const LogBlocks&) = delete;
  LogBlocks& operator=(const LogBlocks&) = delete;

  // Reading `n` (from 1) begins.
  void Reading(unsigned n);
  // One more block of the reading, which now holds `bytes`.
  void Block(uint64_t bytes) {
    if (line_ == nullptr) return;
    ++blocks_;
    bytes_ = bytes;
    const double now = line_->Now();
    if (line_->Due(now)) Show(now);
  }
  // The totals: the log as one reading holds it, and the time of all of them.
  void Done();
  void Close();

  std::string Text(double now) const;
  std::string Totals(double now) const;

 private:
  void Show(double now);

  RecentRate rate_;
  unsigned reading_ = 1;
  unsigned blocks_ = 0;
  uint64_t bytes_ = 0;
};

// Copies printed from the Zs of a range, read one Z at a time.
class Copies : private Tracker {
 public:
  // The Zs `first` to `last`.
  Copies(Line* line, unsigned first, unsigned last);
  ~Copies() { Close(); }
  Copies(const Copies&) = delete;
  Copies& operator=(const Copies&) = delete;

  // The Zs are read up to `z`, whose documents hold `selected` copies to print; with `last`,
  // no Z after it holds any.
  void Zeta(unsigned z, unsigned selected, bool last);
  // The next copy is being printed.
  void Copy();
  void Done();
  void Close();

  std::string Text() const;
  std::string Totals(double now) const;

 private:
  const unsigned first_, last_;
  unsigned z_ = 0;
  unsigned copies_ = 0;    // begun
  unsigned selected_ = 0;  // in the Zs read so far
  bool known_ = false;
};

}  // namespace StatusLine
