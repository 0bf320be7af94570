// The line speed of a serial device as a plain number of baud, for the rates that termios has no
// constant for (14400 among them). Kept apart from platform/serial.h: the kernel's termios2
// declarations cannot share a unit with <termios.h>.
#pragma once

namespace platform {

// Sets input and output speed to `rate` baud (termios2 with BOTHER); 0 or an errno value.
int SerialSetAnySpeed(int fd, long rate);
// The output speed in baud, whatever way it was set; 0 or an errno value.
int SerialGetSpeed(int fd, long* rate);

}  // namespace platform
