// The status line's tracker of the copies printed from the Zs of a range (base/status_line.h).
//
//   "copia 3 (Z 246, 2 de 5)", "copia 11 de 12 (Z 250, 5 de 5)" once the Zs still to come hold no
//   more copies, at the end "12 copias en 3:05"
#pragma once

#include <string>

#include "base/status_line.h"

namespace StatusLine {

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
