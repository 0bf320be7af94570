#include "platform/serial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/idle_hook.h"

namespace platform {

namespace {

struct BaudEntry {
  long rate;
  speed_t speed;
};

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

int SetSpeed(termios* t, long baud) {
  speed_t speed;
  if (!SpeedOf(baud, &speed)) return EINVAL;
  if (cfsetispeed(t, speed) != 0 || cfsetospeed(t, speed) != 0) return errno;
  return 0;
}

int ErrnoOr(int result) { return result == 0 ? 0 : errno; }

// Drops DTR and RTS. A pseudo-terminal has no modem lines and says so; that is no failure.
int ClearModemLines(SerialLine* line) {
  int bits = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(line->fd, TIOCMBIC, &bits) == 0) {
    line->modem_control = true;
    return 0;
  }
  if (errno == ENOTTY || errno == EINVAL) {
    line->modem_control = false;
    return 0;
  }
  return errno;
}

}  // namespace

std::string SerialDevicePath(int port) {
  std::string name = "FISCAL_COM" + std::to_string(port);
  if (const char* path = std::getenv(name.c_str()); path != nullptr && *path != '\0') return path;
  return "/dev/ttyS" + std::to_string(port - 1);
}

int SerialOpenDevice(const char* path, SerialLine* line) {
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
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
  if (tcgetattr(line->fd, &line->saved) != 0) return errno;
  line->saved_valid = true;
  return 0;
}

int SerialApplyLineSettings(SerialLine* line, long baud) {
  termios t{};
  if (tcgetattr(line->fd, &t) != 0) return errno;
  cfmakeraw(&t);
  if (int error = SetSpeed(&t, baud); error != 0) return error;
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_iflag &= ~(IXON | IXOFF | IXANY | PARMRK | ISTRIP | INPCK);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(line->fd, TCSANOW, &t) != 0) return errno;
  return ClearModemLines(line);
}

int SerialSetBaud(SerialLine* line, long baud, bool* read_failed) {
  termios t{};
  *read_failed = tcgetattr(line->fd, &t) != 0;
  if (*read_failed) return errno;
  if (int error = SetSpeed(&t, baud); error != 0) return error;
  return ErrnoOr(tcsetattr(line->fd, TCSANOW, &t));
}

void SerialClose(SerialLine* line) {
  if (line->fd < 0) return;
  if (line->saved_valid) tcsetattr(line->fd, TCSANOW, &line->saved);
  close(line->fd);
  *line = SerialLine{};
}

int SerialWrite(SerialLine* line, const void* data, size_t size, bool busy) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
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
  if (line->modem_control) {
    while (tcdrain(line->fd) != 0) {
      if (errno != EINTR) return errno;
    }
  }
  return 0;
}

int SerialBytesWaiting(const SerialLine* line) {
  int count = 0;
  if (ioctl(line->fd, FIONREAD, &count) != 0) return -1;
  return count;
}

int SerialReadByte(SerialLine* line, int timeout_ms, bool busy) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline{};  // set once the line has nothing waiting: no clock read per byte
  for (;;) {
    unsigned char byte;
    ssize_t n = read(line->fd, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -2;
    if (deadline == Clock::time_point{}) deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    int ready = WaitForFd(line->fd, POLLIN, left.count() > 0 ? static_cast<int>(left.count()) : 0, busy);
    if (ready == 0) return -1;
    if (ready < 0) return -2;
    if (ready & (POLLERR | POLLHUP | POLLNVAL)) {
      // Bytes that arrived before the hang-up are still delivered.
      n = read(line->fd, &byte, 1);
      return n == 1 ? byte : -2;
    }
  }
}

}  // namespace platform
