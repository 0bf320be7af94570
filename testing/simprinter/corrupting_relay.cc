#include "testing/simprinter/corrupting_relay.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace simprinter {

namespace {

constexpr int kIdleMs = 50;  // how often `stop_` is looked at

// Writes all of `bytes`; the far side of a pty takes them in the end.
void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return;
    }
  }
}

}  // namespace

DamageCounts& DamageCounts::operator+=(const DamageCounts& o) {
  bytes += o.bytes;
  flipped += o.flipped;
  dropped += o.dropped;
  doubled += o.doubled;
  return *this;
}

void CorruptingRelay::Direction::Pass(double probability, std::mutex& mu) {
  char buf[512];
  ssize_t n = read(in, buf, sizeof buf);
  if (n <= 0) return;
  std::string sent;
  DamageCounts seen;
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  for (ssize_t i = 0; i < n; ++i) {
    ++seen.bytes;
    // Every byte takes the same draws whatever becomes of it, so that a stream is damaged the
    // same way however it was cut into reads.
    const bool hit = chance(random) < probability;
    const uint64_t draw = random();
    const unsigned what = static_cast<unsigned>(draw % 3);
    const unsigned bit = static_cast<unsigned>((draw / 3) % 8);
    if (!hit) {
      sent += buf[i];
    } else if (what == 0) {
      sent += static_cast<char>(buf[i] ^ (1u << bit));
      ++seen.flipped;
    } else if (what == 1) {
      ++seen.dropped;
    } else {
      sent.append(2, buf[i]);
      ++seen.doubled;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    counts += seen;
  }
  WriteAll(out, sent);
}

CorruptingRelay::CorruptingRelay(const std::string& printer_path, double probability,
                                 uint64_t seed)
    : ends_(printer_path), probability_(probability) {
  to_printer_.in = ends_.master;
  to_printer_.out = ends_.printer;
  to_printer_.random.seed(seed);
  to_host_.in = ends_.printer;
  to_host_.out = ends_.master;
  to_host_.random.seed(seed ^ 0x9E3779B97F4A7C15ull);
  thread_ = std::thread([this] { Serve(); });
}

CorruptingRelay::~CorruptingRelay() {
  stop_ = true;
  thread_.join();
}

void CorruptingRelay::SetProbability(double probability) { probability_ = probability; }

DamageCounts CorruptingRelay::ToPrinter() const {
  std::lock_guard<std::mutex> lock(mu_);
  return to_printer_.counts;
}

DamageCounts CorruptingRelay::ToHost() const {
  std::lock_guard<std::mutex> lock(mu_);
  return to_host_.counts;
}

DamageCounts CorruptingRelay::Total() const {
  DamageCounts all = ToPrinter();
  all += ToHost();
  return all;
}

void CorruptingRelay::Serve() {
  while (!stop_) {
    pollfd fds[2] = {{ends_.master, POLLIN, 0}, {ends_.printer, POLLIN, 0}};
    if (poll(fds, 2, kIdleMs) <= 0) continue;
    const bool in = (fds[0].revents | fds[1].revents) & POLLIN;
    if (fds[0].revents & POLLIN) {
      ends_.ForwardRate();
      to_printer_.Pass(probability_, mu_);
    }
    if (fds[1].revents & POLLIN) to_host_.Pass(probability_, mu_);
    // A side that hung up (the printer stopped first) would wake every poll at once.
    if (!in) poll(nullptr, 0, kIdleMs);
  }
}

}  // namespace simprinter
