// A round trip over a pseudo-terminal with a peer that answers at once: the least any host can
// spend on an exchange of given sizes, the reference the exchange benchmarks measure against.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <thread>

namespace bench {

inline double Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Cost {
  double wall = 0;  // seconds per exchange
  double cpu = 0;
};

// The reference: the request's bytes out and an answer of the printer's size back, read as they
// come, with a peer that answers as soon as the request is in. The host's end is the peer's own
// pseudo-terminal (the bare line) or a paced relay in front of it (the paced line, where the
// bytes come one by one and every one of them wakes the reader, as they wake the link).
class RoundTrip {
 public:
  RoundTrip(size_t request, size_t answer) : request_(request, 'q'), answer_(answer, 'a') {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    path_ = ptsname(master_);
    MakeRaw(master_);
    peer_ = std::thread([this] { Answer(); });
  }
  ~RoundTrip() {
    const int fd = Open(path_);
    const char stop = 0;
    (void)!write(fd, &stop, 1);
    peer_.join();
    close(fd);
    close(master_);
  }

  // The peer's end, for the bare line or for a relay.
  const std::string& Path() const { return path_; }

  // `count` round trips from the host's end at `path`.
  Cost Run(const std::string& path, int count) {
    const int fd = Open(path);
    const double wall0 = Seconds(CLOCK_MONOTONIC), cpu0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
    char buf[1024];
    for (int i = 0; i < count; ++i) {
      (void)!write(fd, request_.data(), request_.size());
      for (size_t got = 0; got < answer_.size();) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
          got += static_cast<size_t>(n);
          continue;
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 2000);
      }
    }
    const Cost cost{(Seconds(CLOCK_MONOTONIC) - wall0) / count,
                    (Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0) / count};
    close(fd);
    return cost;
  }

 private:
  static void MakeRaw(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  static int Open(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    MakeRaw(fd);
    return fd;
  }

  void Answer() {
    char buf[1024];
    size_t got = 0;
    for (;;) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n < 0 && errno == EIO) {  // no end open on the other side yet
        pollfd p{master_, POLLIN, 0};
        poll(&p, 1, 10);
        continue;
      }
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == 0) return;
        if (++got == request_.size()) {
          got = 0;
          (void)!write(master_, answer_.data(), answer_.size());
        }
      }
    }
  }

  std::string request_, answer_, path_;
  int master_ = -1;
  std::thread peer_;
};

}  // namespace bench
