// The status line's tracker of a run over a range of Zs (base/status_line.h): the audit tape's
// download and the fiscal memory's Zs.
//
//   a download of Zs   "Z 245 (12 de 30)  1,2 MB  1,1 kB/s  quedan 25:03"
//                      ("calculando" in place of the time left until a Z with data is whole; no
//                      place and no time left when the range is the printer's choice, 0 to 0)
//                      at the end "30 zetas, 2,9 MB en 52:10"
//   the fiscal memory  "Z 5 (1 de 8)  quedan 0:12", at the end "8 zetas en 0:12"
#pragma once

#include <cstdint>
#include <string>

#include "base/status_line.h"

namespace StatusLine {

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

}  // namespace StatusLine
