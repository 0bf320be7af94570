/*
 * Gives ByteLine its reads and writes over one descriptor, with every wait polling the wake
 * descriptor too so that a stop ends it, and maps baud rates to and from termios speed codes.
 * ReadByte hands out bytes from `buf_` and, when it runs dry, waits with WaitFor and refills with
 * Fill. Fill drops chunks the pass filter rejects and keeps one consumed byte so that Unread
 * works. Once `closed_` is set, by a stop, hang-up or failed I/O, ReadByte and Write return at
 * once.
 */
#include "testing/simprinter/line.h"

#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace simprinter {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0, because a negative poll time-out would mean no limit at all.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

struct Speed {
  long rate;
  speed_t code;
};

// A rate without an entry here makes TerminalRate return 0 and SetTerminalRate return false.
constexpr Speed kSpeeds[] = {
    {300, B300},     {600, B600},     {1200, B1200},     {2400, B2400},     {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400},
};

}  // namespace

long TerminalRate(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return 0;
  const speed_t code = cfgetospeed(&t);
  for (const Speed& s : kSpeeds) {
    if (s.code == code) return s.rate;
  }
  return 0;
}

bool SetTerminalRate(int fd, long rate) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  for (const Speed& s : kSpeeds) {
    if (s.rate != rate) continue;
    return cfsetispeed(&t, s.code) == 0 && cfsetospeed(&t, s.code) == 0 &&
           tcsetattr(fd, TCSANOW, &t) == 0;
  }
  return false;
}

bool ByteLine::WaitFor(short events, int timeout_ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd fds[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
    int wait = timeout_ms < 0 ? -1 : RemainingMs(deadline);
    int n = poll(fds, 2, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // The wake descriptor is checked before the data, so a stop wins even when bytes are waiting.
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

bool ByteLine::Fill(bool* kept) {
  *kept = false;
  char chunk[4096];
  ssize_t n = read(fd_, chunk, sizeof chunk);
  if (n <= 0) {
    // A read that would block or was interrupted is not a hang-up: it returns true with `*kept`
    // false, and ReadByte waits again.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    closed_ = true;
    return false;
  }
  const std::string bytes(chunk, static_cast<size_t>(n));
  if (pass_ && !pass_(true, bytes)) return true;
  // Keep one byte behind so that Unread() works across a refill.
  std::string rest = pos_ > 0 ? buf_.substr(pos_ - 1) : std::string();
  buf_ = rest + bytes;
  pos_ = rest.size();
  logger_(true, bytes);
  *kept = true;
  return true;
}

int ByteLine::ReadByte(int timeout_ms) {
  if (closed_) return kClosed;
  if (pos_ < buf_.size()) return static_cast<unsigned char>(buf_[pos_++]);
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // The waiting flag is only set for reads without a time limit.
  std::atomic<bool>* waiting = timeout_ms < 0 ? waiting_ : nullptr;
  for (;;) {
    if (waiting != nullptr) waiting->store(true);
    const bool ready = WaitFor(POLLIN, timeout_ms < 0 ? -1 : RemainingMs(deadline));
    if (waiting != nullptr) waiting->store(false);
    if (!ready) return closed_ ? kClosed : kTimeout;
    bool kept = false;
    if (!Fill(&kept)) return kClosed;
    if (kept) return static_cast<unsigned char>(buf_[pos_++]);
  }
}

bool ByteLine::Write(const std::string& bytes) {
  if (closed_) return false;
  // Rejected bytes count as written but are not logged.
  if (pass_ && !pass_(false, bytes)) return true;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = socket_ ? send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                        : write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // Each stall of a full descriptor may last up to 5 seconds before the write gives up,
      // without marking the line closed.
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
    // A byte on the wake descriptor, or a poll error, marks the line closed; only a plain time-out
    // returns true.
    if (n > 0) closed_ = true;
    return n == 0;
  }
}

bool ByteLine::AwaitReadable(int fd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // A poll error other than EINTR is treated like a stop.
    if (n < 0 || fds[1].revents != 0) {
      closed_ = true;
      return false;
    }
    if (fds[0].revents != 0) return true;
  }
}

}  // namespace simprinter
