// The status line's tracker of the printer's log (base/status_line.h), read block by block once
// or more.
//
//   "45 bloques  12,3 kB  1,1 kB/s" ("lectura 2  ..." from the second reading on), at the end
//   "120 bloques, 45,3 kB en 2:10" (", 2 lecturas" after it when the log was read more than once)
#pragma once

#include <cstdint>
#include <string>

#include "base/status_line.h"

namespace StatusLine {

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

}  // namespace StatusLine
