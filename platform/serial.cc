/*
 * Opens a serial device and moves bytes over it in two sets of calls that share a SerialLine. One
 * set takes the device under an exclusive flock, saves its termios for SerialClose to put back,
 * runs it raw at a named rate, reads through the line's own buffer and drains writes in slices
 * with the idle hook. The other set builds any termios from SerialSettings, reads and writes
 * straight on the descriptor, and lets an eventfd from SerialAbortCreate end a wait. The device
 * and rate of a numbered port come from PortSettingsOf at each call.
 */
#include "platform/serial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>

#include "platform/clock.h"
#include "platform/idle_hook.h"
#include "platform/port_settings.h"
#include "platform/serial_speed.h"

namespace platform {

namespace {

struct BaudEntry {
  long rate;
  speed_t speed;
};

// Rates with a termios constant. SpeedOf scans them in order; a rate not listed makes SetSpeed
// give EINVAL, while SerialApplySettings sends it through SerialSetAnySpeed instead.
constexpr BaudEntry kBaudRates[] = {
    {50, B50},       {75, B75},       {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},     {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool SpeedOf(long rate, speed_t* speed) {
  for (const BaudEntry& e : kBaudRates) {
    if (e.rate == rate) {
      *speed = e.speed;
      return true;
    }
  }
  return false;
}

// Input and output get the same speed; the errno of a failed cfset call is returned.
int SetSpeed(termios* t, long baud) {
  speed_t speed;
  if (!SpeedOf(baud, &speed)) return EINVAL;
  if (cfsetispeed(t, speed) != 0 || cfsetospeed(t, speed) != 0) return errno;
  return 0;
}

// At 9600 baud one byte takes 10 / 9600 s, about 1.04 ms.
constexpr int kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

int SystemOutputQueue(int fd) {
  int count = 0;
  return ioctl(fd, TIOCOUTQ, &count) == 0 ? count : -1;
}

// Atomic so a test can set the probe while another thread drains; nullptr means the TIOCOUTQ
// ioctl.
std::atomic<OutputQueueProbe> output_queue_probe{nullptr};

int OutputQueue(int fd) {
  OutputQueueProbe probe = output_queue_probe.load();
  return probe != nullptr ? probe(fd) : SystemOutputQueue(fd);
}

// How long `bytes` take on the line, at least 1 ms and at most one idle slice.
long SliceNs(int bytes, long baud) {
  // A rate of zero or below is taken as 9600, so the division never divides by zero.
  if (baud <= 0) baud = 9600;
  // In long long, since bytes * 10 * 1e9 overflows 32 bits; 100 bytes at 9600 baud give 100 * 10 *
  // 1e9 / 9600 = 104166666 ns, about 104 ms, before the clamp to one idle slice.
  long long ns = static_cast<long long>(bytes) * kBitsPerByte * 1000000000LL / baud;
  return static_cast<long>(std::clamp<long long>(ns, 1000000LL, kIdleSliceMs * 1000000LL));
}

void SleepNs(long ns) {
  // clock_nanosleep writes the time left back into t, so a sleep cut by a signal resumes for only
  // the rest.
  timespec t{ns / 1000000000L, ns % 1000000000L};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == EINTR) {
  }
}

// Raises the lines of `raise` and drops those of `drop`. A pseudo-terminal has no modem lines and
// says so; that is no failure.
int ModemLines(SerialLine* line, int raise, int drop) {
  // TIOCMBIS raises the given lines and TIOCMBIC drops them; an empty set is skipped and leaves
  // modem_control as it was.
  for (auto [request, bits] : {std::pair{TIOCMBIS, raise}, std::pair{TIOCMBIC, drop}}) {
    if (bits == 0) continue;
    if (ioctl(line->fd, request, &bits) == 0) {
      line->modem_control = true;
      continue;
    }
    // modem_control false makes SerialWrite skip the drain.
    if (errno != ENOTTY && errno != EINVAL) return errno;
    line->modem_control = false;  // a pseudo-terminal: no modem lines, no failure
  }
  return 0;
}

// Drops DTR and RTS.
int ClearModemLines(SerialLine* line) { return ModemLines(line, 0, TIOCM_DTR | TIOCM_RTS); }

}  // namespace

std::string SerialDevicePath(int port) { return PortSettingsOf(port).device; }

std::string SerialRateVariable(int port) { return "FISCAL_BAUD" + std::to_string(port); }

SerialRateSetting SerialRateOf(int port) { return PortSettingsOf(port).rate; }

int SerialOpenDevice(const char* path, SerialLine* line) {
  // O_NONBLOCK keeps the open from waiting for carrier; every later read and write is non-blocking
  // and waits through poll.
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  // flock with LOCK_NB fails at once when another process holds the port, an error SerialIsRefusal
  // counts as a refusal.
  if (!isatty(fd)) {
    error = ENOTTY;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno;
  }
  if (error != 0) {
    close(fd);
    return error;
  }
  *line = SerialLine{};
  line->fd = fd;
  return 0;
}

bool SerialIsRefusal(int error) {
  return error == EBUSY || error == EAGAIN || error == EWOULDBLOCK || error == EACCES ||
         error == EPERM;
}

int SerialSaveSettings(SerialLine* line) {
  // Saved before any change so SerialClose can put the device back; saved_valid keeps it from
  // restoring an unset termios.
  if (tcgetattr(line->fd, &line->saved) != 0) return errno;
  line->saved_valid = true;
  return 0;
}

int SerialApplyLineSettings(SerialLine* line, long baud) {
  termios t{};
  if (tcgetattr(line->fd, &t) != 0) return errno;
  // Raw 8N1 without flow control, receiver on, carrier ignored, and VMIN = VTIME = 0 so a read
  // returns at once with whatever is there; DTR and RTS are then dropped.
  cfmakeraw(&t);
  if (int error = SetSpeed(&t, baud); error != 0) return error;
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_iflag &= ~(IXON | IXOFF | IXANY | PARMRK | ISTRIP | INPCK);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(line->fd, TCSANOW, &t) != 0) return errno;
  line->baud = baud;
  return ClearModemLines(line);
}

int SerialSetBaud(SerialLine* line, long baud, bool* read_failed) {
  termios t{};
  *read_failed = tcgetattr(line->fd, &t) != 0;
  if (*read_failed) return errno;
  if (int error = SetSpeed(&t, baud); error != 0) return error;
  if (tcsetattr(line->fd, TCSANOW, &t) != 0) return errno;
  line->baud = baud;
  return 0;
}

void SerialClose(SerialLine* line) {
  if (line->fd < 0) return;
  // The saved termios is put back only if it was saved; the line is then reset.
  if (line->saved_valid) tcsetattr(line->fd, TCSANOW, &line->saved);
  close(line->fd);
  *line = SerialLine{};
}

int SerialWrite(SerialLine* line, const void* data, size_t size, bool busy,
                const std::atomic<int>* abort) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // A partial write advances p; EAGAIN waits for POLLOUT with no time limit.
    ssize_t n = write(line->fd, p, size);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    int ready = WaitForFd(line->fd, POLLOUT, -1, busy);
    if (ready < 0) return errno;
    if (ready & (POLLERR | POLLHUP | POLLNVAL)) return EIO;
  }
  // The drain runs only where modem lines answered; on a pseudo-terminal the write returns once
  // the bytes are queued.
  return line->modem_control ? SerialDrain(line, busy, abort) : 0;
}

// A single tcdrain would block for as long as the queue needs, a second for a long command at
// 9600 baud, with no idle hook and no way to abort; so the queue is waited for in slices, and
// tcdrain only covers what the device's own buffer holds once the queue is empty.
int SerialDrain(SerialLine* line, bool busy, const std::atomic<int>* abort) {
  for (;;) {
    // The abort flag is checked before each slice, so an abort ends the drain within one slice
    // with ECANCELED.
    if (abort != nullptr && abort->load() != 0) return ECANCELED;
    int queued = OutputQueue(line->fd);
    if (queued < 0) return errno;
    if (queued == 0) break;
    // Each sleep covers the bytes still queued: 200 bytes at 9600 baud give about 208 ms, clamped
    // to one idle slice, then the queue is asked again.
    SleepNs(SliceNs(queued, line->baud));
    if (busy) RunIdleHook();
  }
  while (tcdrain(line->fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void SetOutputQueueProbeForTesting(OutputQueueProbe probe) { output_queue_probe.store(probe); }

int SerialBytesWaiting(const SerialLine* line) {
  int count = 0;
  // The kernel's count plus the bytes of the line's buffer not yet taken; -1 when the ioctl fails.
  if (ioctl(line->fd, FIONREAD, &count) != 0) return -1;
  return count + (line->end - line->next);
}

namespace {

// One read of everything the device holds into the line's buffer: the number of bytes, 0 when
// none waits, -1 when the device failed or hung up (with nothing left to deliver).
int Refill(SerialLine* line) {
  ssize_t n;
  do {
    // Only called once the buffer is used up, so overwriting it from index 0 loses nothing.
    n = read(line->fd, line->in, sizeof line->in);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    line->next = 0;
    line->end = static_cast<uint16_t>(n);
    return static_cast<int>(n);
  }
  // End of file, like EAGAIN, counts as nothing waiting.
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  return 0;
}

int TakeByte(SerialLine* line) { return line->in[line->next++]; }

}  // namespace

int SerialReadByte(SerialLine* line, int timeout_ms, bool busy) {
  // Buffered bytes are returned without a system call.
  if (line->next < line->end) return TakeByte(line);
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline{};  // set once the line has nothing waiting: no clock read per byte
  for (;;) {
    int n = Refill(line);
    if (n > 0) return TakeByte(line);
    if (n < 0) return -2;
    const Clock::time_point now = Monotonic().now();
    // The timeout runs from the first time nothing waited; the result is -1 on timeout and -2 on
    // failure.
    if (deadline == Clock::time_point{}) deadline = now + std::chrono::milliseconds(timeout_ms);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    int ready = WaitForFd(line->fd, POLLIN, left.count() > 0 ? static_cast<int>(left.count()) : 0, busy);
    if (ready == 0) return -1;
    if (ready < 0) return -2;
    if (ready & (POLLERR | POLLHUP | POLLNVAL)) {
      // Bytes that arrived before the hang-up are still delivered.
      return Refill(line) > 0 ? TakeByte(line) : -2;
    }
  }
}

// General line settings and the driver's reads and writes.

namespace {

using Clock = std::chrono::steady_clock;

enum class Wake { Ready, Timeout, Aborted, Failed };

// Waits until `fd` reports `events` (or an error or hang-up, in `*revents`), `abort_fd` is
// signalled or `deadline` (nullptr: none) has passed. `*error` gets the errno of a failed poll.
Wake WaitFor(int fd, short events, int abort_fd, const Clock::time_point* deadline, short* revents,
             int* error) {
  for (;;) {
    // abort_fd is polled only when it is not negative (a count of 2, else 1).
    pollfd fds[2] = {{fd, events, 0}, {abort_fd, POLLIN, 0}};
    int ms = -1;
    if (deadline != nullptr) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // Rounded up so the wait never ends before the deadline, and capped at 2^30 ms to fit poll's
      // int.
      ms = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
    }
    int ready = poll(fds, abort_fd >= 0 ? 2 : 1, ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return Wake::Failed;
    }
    if (ready == 0) {
      // poll may time out a little before the deadline by the clock; that case waits again.
      if (deadline != nullptr && Clock::now() >= *deadline) return Wake::Timeout;
      continue;
    }
    // The device first: what it has is taken even after an abort.
    if (fds[0].revents != 0) {
      *revents = fds[0].revents;
      return Wake::Ready;
    }
    return Wake::Aborted;
  }
}

// Reads what is waiting, up to `count` bytes in all; 0, else the errno of a failure.
int TakeWaiting(int fd, unsigned char* buffer, std::size_t count, std::size_t* got) {
  // Reads until `count` bytes are in or nothing waits; a read of 0 counts as nothing waiting.
  while (*got < count) {
    ssize_t n = read(fd, buffer + *got, count - *got);
    if (n > 0) {
      *got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return errno;
  }
  return 0;
}

}  // namespace

int SerialMakeTermios(const SerialSettings& s, termios* t) {
  // Indexed by data_bits - 5, which the check below keeps within 0..3.
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  if (s.data_bits < 5 || s.data_bits > 8) return EINVAL;
  // CSTOPB with five data bits means 1.5 stop bits, so OneAndHalf is only taken with five;
  // SerialReadTermios reads it back the same way.
  if (s.stop_bits == SerialStopBits::OneAndHalf && s.data_bits != 5) return EINVAL;
  cfmakeraw(t);
  t->c_iflag &= ~(IXON | IXOFF | IXANY | PARMRK | ISTRIP | INPCK);
  t->c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t->c_cflag |= kSizes[s.data_bits - 5] | CREAD | CLOCAL;
  switch (s.parity) {
    case SerialParity::None: break;
    case SerialParity::Even: t->c_cflag |= PARENB; break;
    case SerialParity::Odd: t->c_cflag |= PARENB | PARODD; break;
    // Mark parity is CMSPAR with PARODD, space parity CMSPAR alone.
    case SerialParity::Mark: t->c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SerialParity::Space: t->c_cflag |= PARENB | CMSPAR; break;
  }
  if (s.stop_bits != SerialStopBits::One) t->c_cflag |= CSTOPB;
  if (s.xon_xoff_output) t->c_iflag |= IXON;
  if (s.xon_xoff_input) t->c_iflag |= IXOFF;
  if (s.rts_cts) t->c_cflag |= CRTSCTS;
  t->c_cc[VMIN] = 0;
  t->c_cc[VTIME] = 0;
  return 0;
}

void SerialReadTermios(const termios& t, SerialSettings* s) {
  switch (t.c_cflag & CSIZE) {
    case CS5: s->data_bits = 5; break;
    case CS6: s->data_bits = 6; break;
    case CS7: s->data_bits = 7; break;
    // Any other size bits read as 8.
    default: s->data_bits = 8; break;
  }
  bool odd = (t.c_cflag & PARODD) != 0;
  if ((t.c_cflag & PARENB) == 0) {
    s->parity = SerialParity::None;
  } else if ((t.c_cflag & CMSPAR) != 0) {
    s->parity = odd ? SerialParity::Mark : SerialParity::Space;
  } else {
    s->parity = odd ? SerialParity::Odd : SerialParity::Even;
  }
  if ((t.c_cflag & CSTOPB) == 0) {
    s->stop_bits = SerialStopBits::One;
  } else {
    s->stop_bits = s->data_bits == 5 ? SerialStopBits::OneAndHalf : SerialStopBits::Two;
  }
  s->xon_xoff_output = (t.c_iflag & IXON) != 0;
  s->xon_xoff_input = (t.c_iflag & IXOFF) != 0;
  s->rts_cts = (t.c_cflag & CRTSCTS) != 0;
}

int SerialApplySettings(SerialLine* line, const SerialSettings& s) {
  termios t{};
  if (tcgetattr(line->fd, &t) != 0) return errno;
  if (int error = SerialMakeTermios(s, &t); error != 0) return error;
  speed_t speed;
  // Rates with a constant go into the termios; any other rate is set after tcsetattr through
  // SerialSetAnySpeed.
  bool named = SpeedOf(s.baud, &speed);
  if (named && (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0)) return errno;
  if (tcsetattr(line->fd, TCSANOW, &t) != 0) return errno;
  // A rate without a termios constant goes through termios2.
  if (!named) {
    if (int error = SerialSetAnySpeed(line->fd, s.baud); error != 0) return error;
  }
  // Lines not asked for are dropped: raise_dtr alone raises DTR and drops RTS.
  int dtr = s.raise_dtr ? TIOCM_DTR : 0;
  int rts = s.raise_rts ? TIOCM_RTS : 0;
  return ModemLines(line, dtr | rts, (TIOCM_DTR | TIOCM_RTS) & ~(dtr | rts));
}

int SerialGetSettings(const SerialLine* line, SerialSettings* s) {
  termios t{};
  if (tcgetattr(line->fd, &t) != 0) return errno;
  SerialReadTermios(t, s);
  // The termios holds no modem lines, so both are reported as not raised; the rate comes from
  // SerialGetSpeed.
  s->raise_dtr = false;
  s->raise_rts = false;
  return SerialGetSpeed(line->fd, &s->baud);
}

// Non-blocking and closed on exec; -1 when eventfd fails.
int SerialAbortCreate() { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void SerialAbortSignal(int abort_fd) {
  if (abort_fd < 0) return;
  std::uint64_t one = 1;
  // The counter only grows; a full one still wakes every wait.
  [[maybe_unused]] ssize_t n = write(abort_fd, &one, sizeof one);
}

void SerialAbortClose(int abort_fd) {
  if (abort_fd >= 0) close(abort_fd);
}

std::size_t SerialReadSome(SerialLine* line, void* buffer, std::size_t count, unsigned timeout_ms,
                           bool interbyte, int abort_fd, int* error) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t got = 0;
  *error = 0;
  // Bytes read win over a failure that follows them.
  auto end = [&](int why) {
    // An error is reported only when no byte was read; with bytes the call returns their count and
    // *error stays 0.
    if (got == 0) *error = why;
    return got;
  };
  // What is already waiting is taken first, without waiting.
  if (int failure = TakeWaiting(line->fd, bytes, count, &got); failure != 0) return end(failure);
  bool forever = timeout_ms == kSerialWaitForever;
  // A full buffer or a timeout of 0 returns what was read, with EAGAIN only when that is nothing.
  if (got == count || timeout_ms == 0) return end(EAGAIN);
  // With a plain timeout any bytes end the read at once.
  if (!forever && !interbyte && got > 0) return got;

  auto wait = std::chrono::milliseconds(timeout_ms);
  Clock::time_point deadline = Clock::now() + wait;
  std::size_t counted = got;  // the count when the deadline was set
  for (;;) {
    const Clock::time_point* limit = nullptr;
    // With interbyte the first byte is waited for without a limit; each new byte then moves the
    // deadline to `wait` from now, so with 50 ms the read ends 50 ms after the last byte unless
    // `count` is reached first.
    if (!forever && interbyte && got > 0) {
      if (got != counted) deadline = Clock::now() + wait;  // at most `wait` between two bytes
      counted = got;
      limit = &deadline;
    } else if (!forever && !interbyte) {
      limit = &deadline;
    }
    short revents = 0;
    int failure = 0;
    switch (WaitFor(line->fd, POLLIN, abort_fd, limit, &revents, &failure)) {
      case Wake::Timeout: return end(ETIMEDOUT);
      case Wake::Aborted: return end(ECANCELED);
      case Wake::Failed: return end(failure);
      case Wake::Ready: break;
    }
    std::size_t before = got;
    if (failure = TakeWaiting(line->fd, bytes, count, &got); failure != 0) return end(failure);
    // Ready with nothing to read and an error or hang-up gives EIO; bytes already read are still
    // returned.
    if (got == before && (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return end(EIO);
    if (got == count || (!forever && !interbyte && got > 0)) return got;
  }
}

int SerialWriteAll(SerialLine* line, const void* data, std::size_t size, int abort_fd,
                   std::size_t* written) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  *written = 0;
  while (*written < size) {
    // Like SerialWrite, but an abort comes through the eventfd, there is no drain, and *written
    // tells how much went out even on failure.
    ssize_t n = write(line->fd, bytes + *written, size - *written);
    if (n > 0) {
      *written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    short revents = 0;
    int failure = 0;
    switch (WaitFor(line->fd, POLLOUT, abort_fd, nullptr, &revents, &failure)) {
      case Wake::Aborted: return ECANCELED;
      case Wake::Failed: return failure;
      // No deadline is given, so Timeout does not come; it is handled as Ready.
      case Wake::Timeout:
      case Wake::Ready: break;
    }
    // EIO only when the device reports an error or hang-up and is not writable.
    if ((revents & POLLOUT) == 0 && (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return EIO;
  }
  return 0;
}

}  // namespace platform
