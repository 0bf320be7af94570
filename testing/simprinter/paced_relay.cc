#include "testing/simprinter/paced_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

namespace simprinter {

namespace {

int OpenRaw(const char* path) {
  int fd = open(path, O_RDWR | O_NOCTTY);
  termios t{};
  if (fd >= 0 && tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

}  // namespace

void PacedRelay::Direction::Take(Clock::duration byte_time) {
  char buf[512];
  ssize_t n = read(in, buf, sizeof buf);
  for (ssize_t i = 0; i < n; ++i) {
    free_at = std::max(free_at, Clock::now()) + byte_time;
    queue.emplace_back(free_at, buf[i]);
  }
}

void PacedRelay::Direction::Deliver() {
  const auto now = Clock::now();
  while (!queue.empty() && queue.front().first <= now) {
    if (write(out, &queue.front().second, 1) == 1) ++bytes;
    queue.pop_front();
  }
}

int PacedRelay::Direction::WaitMs() const {
  if (queue.empty()) return 50;
  auto d = queue.front().first - Clock::now();
  return std::max(0, static_cast<int>(
                         std::chrono::duration_cast<std::chrono::microseconds>(d).count() / 1000));
}

PacedRelay::PacedRelay(const std::string& printer_path, int baud) : baud_(baud) {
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

PacedRelay::~PacedRelay() {
  stop_ = true;
  thread_.join();
  close(printer_);
  close(keep_);
  close(master_);
}

void PacedRelay::Serve() {
  const auto byte_time = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(double(kBitsPerByte) / baud_));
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

}  // namespace simprinter
