// Serial devices on Linux, for the fiscal link's serial transport.
//
// Port n (1..30) is the device named by the environment variable FISCAL_COM<n>, else
// /dev/ttyS<n-1>. A device is opened non-blocking, taken for exclusive use with flock (which
// the system drops however the process ends; TIOCEXCL would outlive the console tools, which
// end without closing the link), set to raw 9600 8N1 without flow control with DTR and RTS
// held low, and given back its own settings at close.
//
// Functions return 0 or an errno value, so that the caller can trace what the system said.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

namespace platform {

struct SerialLine {
  int fd = -1;                 // -1: not open
  bool saved_valid = false;    // `saved` holds the device's settings from before the open
  termios saved{};
  bool modem_control = false;  // false on a pseudo-terminal, which has no modem lines
};

// The device path of port n.
std::string SerialDevicePath(int port);

// Opens and locks the device. ENOTTY when the path is not a terminal; EWOULDBLOCK when
// another program holds the lock.
int SerialOpenDevice(const char* path, SerialLine* line);
// True for the errno values of a device that exists but is refused or held by another
// program (EBUSY, EAGAIN, EACCES, EPERM); the others mean a missing device.
bool SerialIsRefusal(int error);
// Saves the device's current settings, to be restored at close.
int SerialSaveSettings(SerialLine* line);
// Raw mode, the given baud rate, CS8, CREAD | CLOCAL, no parity, one stop bit, no RTS/CTS,
// no XON/XOFF, no PARMRK, ISTRIP or INPCK, VMIN and VTIME 0; then DTR and RTS cleared.
int SerialApplyLineSettings(SerialLine* line, long baud);
// Changes only the baud rate. EINVAL for a rate the system does not know. `read_failed` tells
// whether the current settings could not even be read (nothing was changed then).
int SerialSetBaud(SerialLine* line, long baud, bool* read_failed);
// Restores the saved settings and closes (which drops the lock). Safe on a closed line.
void SerialClose(SerialLine* line);

// Writes all bytes, waiting (without a time limit) while the device cannot take more; then,
// on a real terminal, waits until the last byte has left the line.
int SerialWrite(SerialLine* line, const void* data, size_t size, bool busy);
// Number of received bytes waiting, or -1.
int SerialBytesWaiting(const SerialLine* line);
// The next byte (0..255); -1 when none arrived within timeout_ms; -2 when the device failed
// or hung up.
int SerialReadByte(SerialLine* line, int timeout_ms, bool busy);

}  // namespace platform
