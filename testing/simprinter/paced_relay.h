// A serial line at a baud rate in front of the simulated printer: the host opens the relay's
// pseudo-terminal, and every byte, both ways, reaches the other side when its last bit would
// have on a real line (10 bits a byte, on an absolute schedule rather than a sleep per byte, so
// the host's own delays show and nothing else does). Benchmarks use it to see a real 9600-baud
// line; the printer itself stays as fast as ever.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <thread>
#include <utility>

#include "testing/simprinter/relay_ends.h"

namespace simprinter {

class PacedRelay {
 public:
  static constexpr int kBitsPerByte = 10;

  // `printer_path` is the printer's pty (SimPrinter::SlavePath()).
  PacedRelay(const std::string& printer_path, int baud);
  ~PacedRelay();
  PacedRelay(const PacedRelay&) = delete;
  PacedRelay& operator=(const PacedRelay&) = delete;

  // The path for the host (FISCAL_COM<n>).
  const std::string& Path() const { return ends_.path; }
  // Bytes carried both ways since the start or the last ResetCount.
  size_t Bytes() const { return to_printer_.bytes + to_host_.bytes; }
  void ResetCount() { to_printer_.bytes = 0; to_host_.bytes = 0; }
  // The time the line needs for `bytes` bytes.
  double WireSeconds(size_t bytes) const { return double(bytes) * kBitsPerByte / baud_; }

 private:
  using Clock = std::chrono::steady_clock;

  // One direction of the line: bytes read from `in` reach `out` when their last bit would have.
  struct Direction {
    int in = -1, out = -1;
    Clock::time_point free_at{};
    std::deque<std::pair<Clock::time_point, char>> queue;
    std::atomic<size_t> bytes{0};

    void Take(Clock::duration byte_time);
    void Deliver();
    // When the next byte is due; the far future when none waits.
    Clock::time_point Due() const;
  };

  void Serve();

  int baud_;
  RelayEnds ends_;
  Direction to_printer_, to_host_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace simprinter
