/*
 * Formats the pieces of a status text, estimates the time left, and keeps one rewritable terminal
 * row. Bytes, Rate and Duration clamp and round their inputs into short texts. TimeLeft
 * extrapolates from the work done, and RecentRate keeps a ring of byte-count samples to give the
 * rate of the last window. Line writes each text after a carriage return, with blanks over a
 * longer text before it, and spaces rewrites out through next_, keeping the latest deferred text
 * in kept_ for Tick. A file-wide current line, set by UseTerminal or Use, receives the free Break
 * and Tick, and an exit handler ends it.
 */
#include "base/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace StatusLine {

// --- Texts --------------------------------------------------------------------------------

std::string Bytes(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  uint64_t tenth = 100;  // a tenth of the unit, in bytes
  for (const char* unit : kUnits) {
    // Rounds half up to tenths of the unit: 45 350 bytes give 453 + 1 = 454 tenths, "45,4 kB".
    const uint64_t tenths = bytes / tenth + (bytes % tenth >= tenth / 2 ? 1 : 0);
    // 999,95 kB is written as 1,0 MB, not as 1000,0 kB.
    if (tenths < 10000 || unit == kUnits[5]) {
      return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " " + unit;
    }
    tenth *= 1000;
  }
  return {};  // not reached
}

std::string Rate(double bytes_per_second) {
  // A NaN fails this comparison too, and counts as 0.
  const double rate = bytes_per_second > 0 ? bytes_per_second : 0;
  // The cap keeps the value within the range that llround returns.
  return Bytes(static_cast<uint64_t>(std::llround(std::min(rate, 1e18)))) + "/s";
}

std::string Duration(double seconds) {
  // Negative or NaN seconds give "0:00", and the cap keeps llround within range. Example: 3723 s
  // gives 1 hour, 2 minutes and 3 seconds, "1:02:03".
  const uint64_t total = seconds > 0 ? static_cast<uint64_t>(std::llround(std::min(seconds, 1e15)))
                                     : 0;
  const uint64_t hours = total / 3600;
  const unsigned minutes = static_cast<unsigned>(total / 60 % 60);
  const unsigned secs = static_cast<unsigned>(total % 60);
  char text[48];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(hours),
                  minutes, secs);
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", minutes, secs);
  }
  return text;
}

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

namespace {

// The columns that a line may fill on a terminal `columns` wide: all but the last.
size_t Room(unsigned columns) { return columns > 1 ? columns - 1 : 0; }

}  // namespace

// Room gives columns - 1, or 0 for a width of 0 or 1; substr then yields an empty text.
std::string Fit(const std::string& text, unsigned columns) { return text.substr(0, Room(columns)); }

// --- Estimates ----------------------------------------------------------------------------

double TimeLeft(unsigned total, unsigned done, uint64_t done_bytes, uint64_t bytes,
                double elapsed) {
  // !(elapsed > 0) rejects NaN as well as zero and negative times.
  if (done == 0 || done_bytes == 0 || bytes == 0 || !(elapsed > 0)) return -1;
  if (done >= total) return 0;
  const double average = double(done_bytes) / done;
  const double current = bytes > done_bytes ? double(bytes - done_bytes) : 0;
  // What remains of the current Z, at least 0, plus an average for each Z after it. Example: total
  // 10, done 4, done_bytes 400, bytes 450, elapsed 9: average 100, current 50, to_come 50 + 500 =
  // 550, time 550 * 9 / 450 = 11 s.
  const double to_come = std::max(average - current, 0.0) + average * (total - done - 1);
  // bytes / elapsed is the rate so far, so this divides the bytes to come by it.
  return to_come * elapsed / double(bytes);
}

double TimeLeft(unsigned total, unsigned done, double elapsed) {
  if (done == 0 || !(elapsed > 0)) return -1;
  if (done >= total) return 0;
  // Example: 2 of 8 Zs in 30 s leave 30 * 6 / 2 = 90 s.
  return elapsed * (total - done) / done;
}

void RecentRate::Add(double time, uint64_t bytes) {
  // newest_ starts at -1, so the first sample lands in slot 0. Once the ring is full, each sample
  // overwrites the oldest.
  newest_ = (newest_ + 1) % kSamples;
  times_[newest_] = time;
  bytes_[newest_] = bytes;
  if (count_ < kSamples) ++count_;
}

double RecentRate::PerSecond() const {
  if (count_ < 2) return -1;
  const double now = times_[newest_];
  int oldest = newest_;
  // Walks back from the newest sample until one is older than the window. Since samples come in
  // time order, every sample before that one is older still.
  for (int n = 1; n < count_; ++n) {
    // Adding kSamples keeps the index non-negative before the modulo.
    const int i = (newest_ - n + kSamples) % kSamples;
    if (times_[i] < now - kRateWindow) break;
    oldest = i;
  }
  const double span = now - times_[oldest];
  if (!(span > 0)) return -1;
  const uint64_t from = bytes_[oldest], to = bytes_[newest_];
  // Example: samples (0 s, 0), (2 s, 1000) and (6 s, 3000): the one at 0 s is older than 6 - 5, so
  // the span is 4 s and the rate 2000 / 4 = 500. A count that went down gives 0.
  return to > from ? double(to - from) / span : 0;
}

// --- The line -----------------------------------------------------------------------------

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Line::Line(std::FILE* out, int terminal_fd, unsigned columns, Clock clock)
    : out_(out), terminal_fd_(terminal_fd), columns_(columns), clock_(clock) {}

unsigned Line::Columns() const {
  if (terminal_fd_ < 0) return columns_;
  winsize size{};
  // A failed query, or a terminal that reports a width of 0, falls back to kDefaultColumns.
  if (::ioctl(terminal_fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultColumns;
  return size.ws_col;
}

// A shorter text is followed by blanks over what is left of the longer one before it, as far as
// the line's room goes: past it, on a terminal made narrower since, they would wrap onto a row of
// their own.
void Line::Write(const std::string& text, bool whole) {
  const unsigned columns = Columns();
  const std::string shown = whole ? text : Fit(text, columns);
  std::string bytes = "\r" + shown;
  // Example: 30 characters shown before, 20 now and 79 of room give 10 blanks; after a narrowing
  // to 25 columns they give 4.
  const size_t cover = std::min(width_, Room(columns));
  // After Break or Close the row is already blank or finished, so no padding is written.
  if (shown_ && shown.size() < cover) bytes.append(cover - shown.size(), ' ');
  std::fputs(bytes.c_str(), out_);
  std::fflush(out_);
  shown_ = true;
  width_ = shown.size();
  last_ = text;
}

void Line::Show(const std::string& text, double now) {
  Write(text, false);
  next_ = now + kRewriteInterval;
  // A text kept for Tick is stale once a newer one is shown.
  kept_.clear();
}

void Line::Offer(const std::string& text, double now) {
  if (Due(now)) {
    Show(text, now);
  } else {
    // Only the latest deferred text is kept; each Offer replaces the one before.
    kept_ = text;
  }
}

void Line::Tick() {
  // With nothing kept, Tick returns without reading the clock.
  if (kept_.empty()) return;
  const double now = Now();
  if (!Due(now)) return;
  // Show clears kept_ after writing, so the text is copied out of it first.
  const std::string text = kept_;
  Show(text, now);
}

void Line::Break() {
  if (!shown_) return;
  std::string bytes = "\r";
  // Blanks as wide as the shown text, within the room, then a carriage return again, so the
  // caller's line starts at column 0.
  bytes.append(std::min(width_, Room(Columns())), ' ');
  bytes += '\r';
  std::fputs(bytes.c_str(), out_);
  std::fflush(out_);
  shown_ = false;
  // With nothing else kept, the blanked text is kept, so the next due Tick draws it again below
  // the caller's line.
  if (kept_.empty()) kept_ = last_;
}

void Line::End(const std::string& text) {
  Write(text, false);
  Close();
}

void Line::Finish(const std::string& totals) {
  Write(totals, true);
  Close();
}

void Line::Close() {
  // kept_ is cleared even with no line shown, so a later Tick writes nothing after the end.
  kept_.clear();
  if (!shown_) return;
  std::fputs("\n", out_);
  std::fflush(out_);
  shown_ = false;
}

namespace {

// The line that Break and Tick forward to; null for none.
Line* current = nullptr;
// Read only when UseTerminal first builds its line; a later change does not reach that line.
Line::Clock terminal_clock = MonotonicSeconds;

// A run that ends through exit with its line still up leaves the prompt below it.
void CloseAtExit() {
  if (current != nullptr) current->Close();
}

}  // namespace

void UseTerminal() {
  // When the output is not a terminal, the current line, if any, stays as it was.
  if (::isatty(STDOUT_FILENO) != 1) return;
  // Built by the first call that finds a terminal, then reused by every later call.
  static Line terminal(stdout, STDOUT_FILENO, kDefaultColumns, terminal_clock);
  // Registered once; a failed registration goes unreported.
  static const bool registered = std::atexit(CloseAtExit) == 0;
  (void)registered;
  current = &terminal;
}

void Use(Line* line) { current = line; }

void SetTerminalClockForTesting(Line::Clock clock) {
  terminal_clock = clock != nullptr ? clock : MonotonicSeconds;
}

Line* Terminal() { return current; }

void Break() {
  if (current != nullptr) current->Break();
}

void Tick() {
  if (current != nullptr) current->Tick();
}

// --- Trackers -----------------------------------------------------------------------------

Tracker::Tracker(Line* line) : line_(line), start_(line != nullptr ? line->Now() : 0) {}

// ended_ makes every later call return false, so the line is ended only once.
bool Tracker::Ending() {
  if (line_ == nullptr || ended_) return false;
  ended_ = true;
  return true;
}

}  // namespace StatusLine
