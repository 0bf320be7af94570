/*
 * Copy offers the current text to the line on each copy begun, and Done or Close end the line with
 * the totals or the last text. The text counts the copies begun, gives the total selected only
 * once the last Z is known, and places the current Z within the range.
 */
#include "tools/common/copy_progress.h"

namespace StatusLine {

Copies::Copies(Line* line, unsigned first, unsigned last)
    : Tracker(line), first_(first), last_(last) {}

void Copies::Zeta(unsigned z, unsigned selected, bool last) {
  z_ = z;
  selected_ += selected;
  known_ = last;
}

void Copies::Copy() {
  ++copies_;
  if (line_ != nullptr) line_->Offer(Text(), line_->Now());
}

std::string Copies::Text() const {
  std::string text = "copia " + std::to_string(copies_);
  if (known_) text += " de " + std::to_string(selected_);
  text += " (Z " + std::to_string(z_);
  // The place in the range appears only when the range is valid and the Z lies in it: first 245,
  // last 249, Z 246 gives 246-245+1 = 2 of 249-245+1 = 5, "2 de 5".
  if (first_ > 0 && last_ >= first_ && z_ >= first_ && z_ <= last_) {
    text += ", " + std::to_string(z_ - first_ + 1) + " de " + std::to_string(last_ - first_ + 1);
  }
  return text + ")";
}

std::string Copies::Totals(double now) const {
  return Count(copies_, "copia", "copias") + " en " + Duration(now - start_);
}

void Copies::Done() {
  if (Ending()) line_->Finish(Totals(line_->Now()));
}

// With no copy begun nothing is written, so a run that printed none leaves the screen untouched.
void Copies::Close() {
  if (Ending() && copies_ > 0) line_->End(Text());
}

}  // namespace StatusLine
