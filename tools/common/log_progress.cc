/*
 * Counts the blocks and bytes of the current reading of the log and shows them with a rate taken
 * from the samples fed to rate_. Block shows only when the line says an update is due. Reading
 * starts the counts afresh for a new reading. Done writes the totals, and Close writes the last
 * text.
 */
#include "tools/common/log_progress.h"

namespace StatusLine {

// A first sample of zero bytes at the start gives the first shown block a rate to be measured
// against.
LogBlocks::LogBlocks(Line* line) : Tracker(line) { rate_.Add(start_, 0); }

void LogBlocks::Reading(unsigned n) {
  if (line_ == nullptr) return;
  reading_ = n;
  blocks_ = 0;
  bytes_ = 0;
  // A fresh rate, seeded at the new reading's start, keeps the bytes of the previous reading out
  // of this one's rate, since bytes_ restarts from zero.
  rate_ = RecentRate();
  rate_.Add(line_->Now(), 0);
}

std::string LogBlocks::Text(double now) const {
  std::string text;
  if (reading_ > 1) text = "lectura " + std::to_string(reading_) + "  ";
  text += Count(blocks_, "bloque", "bloques") + "  " + Bytes(bytes_);
  const double rate = rate_.PerSecond();
  // A negative rate means there is not yet one to show, so it is left out.
  if (rate >= 0) text += "  " + Rate(rate);
  return text;
}

std::string LogBlocks::Totals(double now) const {
  std::string text = Count(blocks_, "bloque", "bloques") + ", " + Bytes(bytes_) + " en " +
                     Duration(now - start_);
  if (reading_ > 1) text += ", " + Count(reading_, "lectura", "lecturas");
  return text;
}

void LogBlocks::Show(double now) {
  rate_.Add(now, bytes_);
  line_->Show(Text(now), now);
}

void LogBlocks::Done() {
  if (Ending()) line_->Finish(Totals(line_->Now()));
}

void LogBlocks::Close() {
  // A first reading with no block, one that failed before its first block, leaves the line as it
  // was.
  if (!Ending() || (reading_ == 1 && blocks_ == 0)) return;
  const double now = line_->Now();
  rate_.Add(now, bytes_);
  line_->End(Text(now));
}

}  // namespace StatusLine
