// Any baud rate, through termios2 and BOTHER: rates such as 14400 have no B constant in termios.
// <asm/termbits.h> declares its own termios and clashes with <termios.h>, so this unit includes
// nothing of the C library's terminal interface.

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/serial_speed.h"

namespace platform {

int SerialSetAnySpeed(int fd, long rate) {
  if (rate <= 0) return EINVAL;
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = static_cast<speed_t>(rate);
  t.c_ospeed = static_cast<speed_t>(rate);
  if (ioctl(fd, TCSETS2, &t) != 0) return errno;
  return 0;
}

int SerialGetSpeed(int fd, long* rate) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  *rate = static_cast<long>(t.c_ospeed);
  return 0;
}

}  // namespace platform
