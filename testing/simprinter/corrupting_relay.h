// A serial line that damages bytes, in front of the simulated printer: the host opens the relay's
// pseudo-terminal, and every byte, both ways, reaches the other side at once, except that each
// is damaged with a given probability: one of its bits flipped, dropped, or sent twice (each as
// likely). The damage is drawn from a seeded generator, one draw per byte and per direction, so
// the same seed does the same to the same byte streams. The relay counts what it did.
//
// Tests use it to show that a download over a noisy line either ends with the printer's own data
// or fails: the link's 16-bit sum lets some damage through (two flips of the same bit in opposite
// directions, a byte dropped and another of the same value doubled).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "testing/simprinter/relay_ends.h"

namespace simprinter {

struct DamageCounts {
  size_t bytes = 0;  // bytes read from the sending side
  size_t flipped = 0;
  size_t dropped = 0;
  size_t doubled = 0;

  size_t damaged() const { return flipped + dropped + doubled; }
  DamageCounts& operator+=(const DamageCounts& o);
};

class CorruptingRelay {
 public:
  // `printer_path` is the printer's pty (SimPrinter::SlavePath()); `probability` is the chance
  // of each byte being damaged (0 passes everything as it is).
  CorruptingRelay(const std::string& printer_path, double probability, uint64_t seed);
  ~CorruptingRelay();
  CorruptingRelay(const CorruptingRelay&) = delete;
  CorruptingRelay& operator=(const CorruptingRelay&) = delete;

  // The path for the host (FISCAL_COM<n>).
  const std::string& Path() const { return ends_.path; }
  // From now on; the generators go on where they were.
  void SetProbability(double probability);

  DamageCounts ToPrinter() const;
  DamageCounts ToHost() const;
  DamageCounts Total() const;

 private:
  struct Direction {
    int in = -1, out = -1;
    std::mt19937_64 random;
    DamageCounts counts;  // under the relay's mutex

    // Reads what waits on `in`, damages it and writes it to `out`.
    void Pass(double probability, std::mutex& mu);
  };

  void Serve();

  RelayEnds ends_;
  std::atomic<double> probability_;
  mutable std::mutex mu_;
  Direction to_printer_, to_host_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace simprinter
