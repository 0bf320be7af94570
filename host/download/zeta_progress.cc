/*
 * Zetas turns the reports of a run over Zs into status-line text. At records the current Z and the
 * bytes so far, and NewZ marks where the current Z's bytes began. Show feeds each byte count to
 * the rate before writing Text when the line is due. Done writes the totals, and Close writes the
 * line as it stands; both end the line.
 */
#include "host/download/zeta_progress.h"

#include <algorithm>

namespace StatusLine {

Zetas::Zetas(Line* line, unsigned first, unsigned count, bool with_bytes)
    : Tracker(line), first_(first), count_(count), with_bytes_(with_bytes) {
  // The rate starts from zero bytes at start_, so the first sample Show adds is measured from
  // construction.
  rate_.Add(start_, 0);
}

void Zetas::NewZ(unsigned z) {
  // The bytes reached when a new Z begins count as those of the Zs already done, which TimeLeft
  // weighs against bytes_.
  done_bytes_ = bytes_;
  z_ = z;
  started_ = true;
}

unsigned Zetas::Place() const {
  // A Z below the range shows as first, and the min caps a Z past it: first 234, count 30 and z
  // 245 give place 12.
  if (z_ < first_) return 1;
  return std::min(z_ - first_ + 1, count_);
}

std::string Zetas::Text(double now) const {
  std::string text = "Z " + std::to_string(z_);
  if (count_ > 0) {
    text += " (" + std::to_string(Place()) + " de " + std::to_string(count_) + ")";
  }
  if (with_bytes_) {
    text += "  " + Bytes(bytes_);
    const double rate = rate_.PerSecond();
    if (rate >= 0) text += "  " + Rate(rate);
  }
  if (count_ > 0) {
    // Place counts from 1, so at place 12 of 30 eleven Zs are done.
    const unsigned done = Place() - 1;
    const double elapsed = now - start_;
    const double left = with_bytes_ ? TimeLeft(count_, done, done_bytes_, bytes_, elapsed)
                                    : TimeLeft(count_, done, elapsed);
    // A negative TimeLeft means no estimate yet.
    text += left < 0 ? "  calculando" : "  quedan " + Duration(left);
  }
  return text;
}

std::string Zetas::Totals(unsigned zetas, double now) const {
  std::string text = Count(zetas, "zeta", "zetas");
  if (with_bytes_) text += ", " + Bytes(bytes_);
  return text + " en " + Duration(now - start_);
}

void Zetas::Show(double now) {
  rate_.Add(now, bytes_);
  line_->Show(Text(now), now);
}

void Zetas::Done(unsigned zetas) {
  if (Ending()) line_->Finish(Totals(zetas, line_->Now()));
}

void Zetas::Close() {
  // Nothing is written unless Ending holds and At has reported at least one Z.
  if (!Ending() || !started_) return;
  const double now = line_->Now();
  rate_.Add(now, bytes_);
  line_->End(Text(now));
}

}  // namespace StatusLine
