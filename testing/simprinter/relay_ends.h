// The two ends a relay in front of the simulated printer holds: a pseudo-terminal of its own for
// the host (its master, and its slave kept open so that the master stays readable while the host
// is away between two opens) and the printer's pseudo-terminal, opened as the host would. All
// three are raw.
#pragma once

#include <string>

namespace simprinter {

struct RelayEnds {
  // `printer_path` is the printer's pty (SimPrinter::SlavePath()).
  explicit RelayEnds(const std::string& printer_path);
  ~RelayEnds();
  RelayEnds(const RelayEnds&) = delete;
  RelayEnds& operator=(const RelayEnds&) = delete;

  // Gives the printer's side the rate the host has set its side to, as a wire carries the
  // sender's rate: the printer tells by it whether the host's bytes reach it (see SimPrinter).
  // Called before the host's bytes are passed on.
  void ForwardRate();

  int master = -1;   // the host's side: read what the host sends, write what it gets
  int keep = -1;
  int printer = -1;  // the printer's side
  std::string path;  // for the host (FISCAL_COM<n>)
  long forwarded = 0;  // the rate last given to the printer's side
};

}  // namespace simprinter
