#include "testing/simprinter/paced_relay.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace simprinter {

void PacedRelay::Direction::Take(Clock::duration byte_time) {
  char buf[512];
  ssize_t n = read(in, buf, sizeof buf);
  for (ssize_t i = 0; i < n; ++i) {
    free_at = std::max(free_at, Clock::now()) + byte_time;
    queue.emplace_back(free_at, buf[i]);
  }
}

// Every byte that is due goes out in one write, once a UART's load of them is due or the last
// byte of the burst is.
void PacedRelay::Direction::Deliver() {
  const auto now = Clock::now();
  if (Due() > now) return;
  char buf[512];
  size_t n = 0;
  while (!queue.empty() && queue.front().first <= now && n < sizeof buf) {
    buf[n++] = queue.front().second;
    queue.pop_front();
  }
  if (n > 0 && write(out, buf, n) > 0) bytes += n;
}

PacedRelay::Clock::time_point PacedRelay::Direction::Due() const {
  if (queue.empty()) return Clock::time_point::max();
  return queue.size() >= kFifoBytes ? queue[kFifoBytes - 1].first : queue.back().first;
}

PacedRelay::PacedRelay(const std::string& printer_path, int baud)
    : baud_(baud), ends_(printer_path) {
  to_printer_.in = ends_.master;
  to_printer_.out = ends_.printer;
  to_host_.in = ends_.printer;
  to_host_.out = ends_.master;
  thread_ = std::thread([this] { Serve(); });
}

PacedRelay::PacedRelay(const SimPrinter& printer)
    : PacedRelay(printer.SlavePath(), static_cast<int>(printer.State().line_rate)) {}

PacedRelay::~PacedRelay() {
  stop_ = true;
  thread_.join();
}

// Sleeps in ppoll until a byte comes in or the next one is due, to the nanosecond: a poll time-out
// in whole milliseconds would round the last sub-millisecond of every wait to 0 and spin.
void PacedRelay::Serve() {
  const auto byte_time = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(double(kBitsPerByte) / baud_));
  constexpr auto kIdle = std::chrono::milliseconds(50);  // how often `stop_` is looked at
  while (!stop_) {
    pollfd fds[2] = {{ends_.master, POLLIN, 0}, {ends_.printer, POLLIN, 0}};
    const auto now = Clock::now();
    const auto due = std::min({to_printer_.Due(), to_host_.Due(), now + kIdle});
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(due - now, Clock::duration::zero()));
    const timespec t{static_cast<time_t>(wait.count() / 1000000000), static_cast<long>(wait.count() % 1000000000)};
    ppoll(fds, 2, &t, nullptr);
    if (fds[0].revents & POLLIN) {
      ends_.ForwardRate();
      to_printer_.Take(byte_time);
    }
    if (fds[1].revents & POLLIN) to_host_.Take(byte_time);
    to_printer_.Deliver();
    to_host_.Deliver();
  }
}

}  // namespace simprinter
