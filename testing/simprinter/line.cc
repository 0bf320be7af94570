#include "testing/simprinter/line.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace simprinter {

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

bool ByteLine::WaitFor(short events, int timeout_ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd fds[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
    int wait = timeout_ms < 0 ? -1 : RemainingMs(deadline);
    int n = poll(fds, 2, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (fds[1].revents != 0) {
      closed_ = true;
      return false;
    }
    if (fds[0].revents & events) return true;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      closed_ = true;
      return false;
    }
  }
}

int ByteLine::ReadByte(int timeout_ms) {
  if (closed_) return kClosed;
  if (pos_ < buf_.size()) return static_cast<unsigned char>(buf_[pos_++]);
  if (!WaitFor(POLLIN, timeout_ms)) return closed_ ? kClosed : kTimeout;
  char chunk[4096];
  ssize_t n = read(fd_, chunk, sizeof chunk);
  if (n <= 0) {
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return ReadByte(timeout_ms);
    closed_ = true;
    return kClosed;
  }
  // Keep one byte behind so that Unread() works across a refill.
  std::string rest = pos_ > 0 ? buf_.substr(pos_ - 1) : std::string();
  buf_ = rest + std::string(chunk, static_cast<size_t>(n));
  pos_ = rest.size();
  logger_(true, std::string(chunk, static_cast<size_t>(n)));
  return static_cast<unsigned char>(buf_[pos_++]);
}

bool ByteLine::Write(const std::string& bytes) {
  if (closed_) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = socket_ ? send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                        : write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!WaitFor(POLLOUT, 5000)) return false;
    } else {
      closed_ = true;
      return false;
    }
  }
  logger_(false, bytes);
  return true;
}

bool ByteLine::Pause(int ms) {
  pollfd fd = {wake_, POLLIN, 0};
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int n = poll(&fd, 1, RemainingMs(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) closed_ = true;
    return n == 0;
  }
}

}  // namespace simprinter
