// A serial line at a baud rate in front of the simulated printer: the host opens the relay's
// pseudo-terminal, and the bytes, both ways, reach the other side as a receiving UART hands them
// over: in loads of kFifoBytes once the last of them has come on the line, and the last bytes of
// a burst when their own last bit has (10 bits a byte, on an absolute schedule rather than a
// sleep per byte, so the host's own delays show and nothing else does; a wake-up per byte would
// cost both ends more than the byte's time at 115200 baud). Benchmarks use it to see a real line at
// the printer's rate; the printer itself answers at once. The rate the host sets its end
// to is passed on to the printer's end, so that a printer at another rate loses the host's bytes
// as it does on its own line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <thread>
#include <utility>

#include "testing/simprinter/relay_ends.h"
#include "testing/simprinter/simprinter.h"

namespace simprinter {

class PacedRelay {
 public:
  static constexpr int kBitsPerByte = 10;
  static constexpr size_t kFifoBytes = 8;

  // `printer_path` is the printer's pty (SimPrinter::SlavePath()).
  PacedRelay(const std::string& printer_path, int baud);
  // Paced at the printer's line rate.
  explicit PacedRelay(const SimPrinter& printer);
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
    // When the next bytes are due; the far future when none waits.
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
