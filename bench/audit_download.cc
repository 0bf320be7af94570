// The audit download over a 9600-baud line: downloads a few Zs from the simulated printer through
// a relay that paces every byte, both ways, at 10 bits a byte on an absolute schedule, and prints
// the ratio of the wall time to the wire time of the bytes both sides sent. 1.00 means the host
// never keeps the line idle; the goal is 1.05 or less.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>

#include "base/date_time.h"
#include "host/host_interface.h"
#include "testing/simprinter/simprinter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBaud = 9600;
constexpr int kBitsPerByte = 10;
constexpr unsigned kZs = 3;
constexpr size_t kTapeBytes = 1200;

int OpenRaw(const char* path) {
  int fd = open(path, O_RDWR | O_NOCTTY);
  termios t{};
  if (fd >= 0 && tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

// One direction of the line: bytes read from `in` reach `out` when their last bit would have.
struct Direction {
  int in, out;
  Clock::time_point free_at{};
  std::deque<std::pair<Clock::time_point, char>> queue;
  std::atomic<size_t> bytes{0};

  void Take(Clock::duration byte_time) {
    char buf[512];
    ssize_t n = read(in, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) {
      free_at = std::max(free_at, Clock::now()) + byte_time;
      queue.emplace_back(free_at, buf[i]);
    }
  }
  void Deliver() {
    const auto now = Clock::now();
    while (!queue.empty() && queue.front().first <= now) {
      if (write(out, &queue.front().second, 1) == 1) ++bytes;
      queue.pop_front();
    }
  }
  int WaitMs() const {
    if (queue.empty()) return 50;
    auto d = queue.front().first - Clock::now();
    return std::max(0, static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(d).count() / 1000));
  }
};

// A pseudo-terminal for the host, relayed to the simulated printer's at the baud rate.
class PacedRelay {
 public:
  explicit PacedRelay(const std::string& printer_path) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    path_ = ptsname(master_);
    keep_ = OpenRaw(path_.c_str());  // keeps the master readable while the host is away
    printer_ = OpenRaw(printer_path.c_str());
    to_printer_.in = master_;
    to_printer_.out = printer_;
    to_host_.in = printer_;
    to_host_.out = master_;
    thread_ = std::thread([this] { Serve(); });
  }
  ~PacedRelay() {
    stop_ = true;
    thread_.join();
    close(printer_);
    close(keep_);
    close(master_);
  }
  const std::string& Path() const { return path_; }
  size_t Bytes() const { return to_printer_.bytes + to_host_.bytes; }
  void ResetCount() { to_printer_.bytes = 0; to_host_.bytes = 0; }

 private:
  void Serve() {
    const auto byte_time = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(kBitsPerByte) / kBaud));
    while (!stop_) {
      pollfd fds[2] = {{master_, POLLIN, 0}, {printer_, POLLIN, 0}};
      int wait = std::min(to_printer_.WaitMs(), to_host_.WaitMs());
      poll(fds, 2, wait);
      if (fds[0].revents & POLLIN) to_printer_.Take(byte_time);
      if (fds[1].revents & POLLIN) to_host_.Take(byte_time);
      to_printer_.Deliver();
      to_host_.Deliver();
    }
  }

  int master_ = -1, keep_ = -1, printer_ = -1;
  std::string path_;
  Direction to_printer_, to_host_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string Tape(unsigned z) {
  std::string t = simprinter::SampleTape(z, "080105");
  unsigned seed = z;
  while (t.size() < kTapeBytes) {
    seed = seed * 1103515245u + 12345u;
    t += static_cast<char>(seed >> 16);
  }
  return t;
}

}  // namespace

int main() {
  DateTime::Date::Init();
  const auto dir = std::filesystem::temp_directory_path() / ("audit-bench-" + std::to_string(getpid()));
  std::filesystem::create_directory(dir);
  std::filesystem::current_path(dir);

  simprinter::SimPrinter printer;
  std::string error;
  if (!printer.StartPty(&error)) {
    std::fprintf(stderr, "audit_download: %s\n", error.c_str());
    return 1;
  }
  printer.Update([](simprinter::PrinterState& s) {
    s.zs.resize(kZs);
    simprinter::UseNewKey(s.audit);
    for (unsigned z = 1; z <= kZs; ++z) s.audit.tapes[z] = {"080105", Tape(z)};
  });
  int rc = 0;
  {
    PacedRelay relay(printer.SlavePath());
    setenv("FISCAL_COM1", relay.Path().c_str(), 1);
    HostInterface host(1);
    if (!host.IsConnected()) {
      std::fprintf(stderr, "audit_download: no link to the printer\n");
      rc = 1;
    } else {
      unsigned first = 1, last = kZs;
      relay.ResetCount();
      const auto start = Clock::now();
      const bool ok = host.GetZetaAudit(first, last);
      const double wall = std::chrono::duration<double>(Clock::now() - start).count();
      const double wire = double(relay.Bytes()) * kBitsPerByte / kBaud;
      std::printf("audit download of %u Zs at %d baud: %s, %zu bytes on the line\n", kZs, kBaud,
                  ok ? "done" : "FAILED", relay.Bytes());
      std::printf("wall %.3f s, wire %.3f s, ratio %.3f (goal 1.05 or less)\n", wall, wire,
                  wall / wire);
      rc = ok ? 0 : 1;
    }
  }
  printer.Stop();
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return rc;
}
