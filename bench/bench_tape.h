// The tapes the download benchmarks serve: a Z's marker, then bytes that ASCII85 cannot shorten,
// the same for the same Z on every run.
#pragma once

#include <cstddef>
#include <string>

#include "testing/simprinter/audit.h"

namespace bench {

inline std::string Tape(unsigned z, size_t bytes) {
  std::string t = simprinter::SampleTape(z, "080105");
  unsigned seed = z;
  while (t.size() < bytes) {
    seed = seed * 1103515245u + 12345u;
    t += static_cast<char>(seed >> 16);
  }
  return t;
}

}  // namespace bench
