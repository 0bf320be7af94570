// Serial devices on Linux, for the fiscal link's serial transport and the serial port driver
// class.
//
// Port n (1..30) is the device named by the environment variable FISCAL_COM<n>, else by the
// settings files, else /dev/ttyS<n-1>; FISCAL_BAUD<n> or the files tell its line rate
// (platform/port_settings.h). A device is opened non-blocking, taken
// for exclusive use with flock (which the system drops however the process ends; TIOCEXCL would
// outlive the console tools, which end without closing the link), set to raw 8N1 at the rate
// asked without flow control with DTR and RTS held low, and given back its own settings at
// close.
//
// Functions return 0 or an errno value, so that the caller can trace what the system said.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Room for what one read takes off the device: a whole answer frame in one system call.
inline constexpr size_t kSerialReadBuffer = 1024;

struct SerialLine {
  int fd = -1;                 // -1: not open
  bool saved_valid = false;    // `saved` holds the device's settings from before the open
  termios saved{};
  bool modem_control = false;  // false on a pseudo-terminal, which has no modem lines
  long baud = 0;               // the rate set last; paces the waits for the line to drain
  // Bytes that SerialReadByte read off the device and has not yet handed out: in[next, end).
  // SerialReadSome (the driver class's reads) reads the device itself and never fills it.
  uint16_t next = 0;
  uint16_t end = 0;
  unsigned char in[kSerialReadBuffer];
};

// The device path of port n, as PortSettingsOf (platform/port_settings.h) gives it.
std::string SerialDevicePath(int port);

// The line rates a port may be given (FISCAL_BAUD<n>, or BAUD<n> in a settings file), slowest
// first, and the rate of a port that is given none.
inline constexpr long kSerialLineRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
inline constexpr long kSerialDefaultRate = 9600;
// What FISCAL_BAUD<n> or a settings file asks for: a rate of kSerialLineRates, the search for the printer's rate
// ("auto"), or a value that is neither (kept in `text` as it was given).
struct SerialRateSetting {
  enum class Kind { kRate, kAuto, kInvalid };
  Kind kind = Kind::kRate;
  long rate = kSerialDefaultRate;
  std::string text;
};
// The variable's name for port n ("FISCAL_BAUD1").
std::string SerialRateVariable(int port);
// The rate of port n, as PortSettingsOf gives it. Only the exact texts of the rates, and "auto"
// in any case, are taken.
SerialRateSetting SerialRateOf(int port);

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
// on a real terminal, waits until the last byte has left the line (SerialDrain). `abort`, when
// given, is looked at between the drain's slices: once it is not 0 the write gives ECANCELED.
int SerialWrite(SerialLine* line, const void* data, size_t size, bool busy,
                const std::atomic<int>* abort = nullptr);
// Waits until the device's output queue (TIOCOUTQ) is empty, in slices of at most
// kIdleSliceMs, each as long as the queue needs at the line's rate; with `busy` the idle hook
// runs after each slice. Then tcdrain waits for the little that the device's own buffer still
// holds. 0, ECANCELED when `abort` was set, or the errno of a failed call.
int SerialDrain(SerialLine* line, bool busy, const std::atomic<int>* abort);
// Number of received bytes waiting, those already read off the device included, or -1.
int SerialBytesWaiting(const SerialLine* line);
// The next byte (0..255); -1 when none arrived within timeout_ms; -2 when the device failed
// or hung up. One system call takes everything the device holds (up to kSerialReadBuffer
// bytes); later calls hand it out without asking the system. The time-out counts from the
// call, for each byte, on the monotonic clock of platform/clock.h.
int SerialReadByte(SerialLine* line, int timeout_ms, bool busy);

// General line settings, for the serial port driver class. The fiscal link's functions above do
// not use them.

enum class SerialParity { None, Even, Odd, Mark, Space };
enum class SerialStopBits { One, OneAndHalf, Two };

struct SerialSettings {
  long baud = 9600;
  int data_bits = 8;  // 5 to 8
  SerialParity parity = SerialParity::None;
  SerialStopBits stop_bits = SerialStopBits::One;  // one and a half only with 5 data bits
  bool xon_xoff_output = false;  // IXON: the device stops sending at XOFF
  bool xon_xoff_input = false;   // IXOFF: the device sends XOFF when its input fills up
  bool rts_cts = false;          // CRTSCTS
  bool raise_dtr = false;        // DTR held high, else low
  bool raise_rts = false;        // RTS held high, else low
};

// Makes `t` the raw settings of `s`: bytes as received (no INPCK, PARMRK or ISTRIP), CREAD |
// CLOCAL, VMIN and VTIME 0; mark and space parity through CMSPAR; one and a half stop bits as
// CSTOPB with 5 data bits. The speed is not touched. EINVAL for data bits outside 5..8 or one and
// a half stop bits with more data bits; 0 otherwise. A pure function: it only changes `t`.
int SerialMakeTermios(const SerialSettings& s, termios* t);
// Reads the data bits, parity, stop bits and flow control of `t` into `s` (speed and modem lines
// are left as they are).
void SerialReadTermios(const termios& t, SerialSettings* s);

// Applies `s` to the open device (any rate, 14400 included), then sets DTR and RTS as asked (a
// pseudo-terminal has no modem lines: ignored). 0 or an errno value.
int SerialApplySettings(SerialLine* line, const SerialSettings& s);
// The device's current settings, its speed in baud included (DTR and RTS reported low).
int SerialGetSettings(const SerialLine* line, SerialSettings* s);

// The read time-out that waits without limit.
inline constexpr unsigned kSerialWaitForever = 0xFFFFFFFFu;

// An abort for the waits below: an eventfd that is written once and never read, so that it
// wakes every wait that comes after it too. Returns the descriptor, or -1 with errno.
int SerialAbortCreate();
void SerialAbortSignal(int abort_fd);
void SerialAbortClose(int abort_fd);

// Reads up to `count` bytes. Bytes already waiting are always taken, aborted or not. Then:
// - timeout_ms kSerialWaitForever: waits without limit until `count` bytes have come;
// - timeout_ms 0: returns what was waiting, without a wait;
// - interbyte: waits without limit for the first byte, then at most timeout_ms for each next one;
// - otherwise: waits at most timeout_ms for the first byte, then takes what is waiting.
// Waits are against the monotonic clock and end at once when `abort_fd` is signalled. Returns the
// count read; with none, `*error` says why: EAGAIN (nothing waiting and no wait asked),
// ETIMEDOUT (nothing within the wait), ECANCELED (aborted), else the errno of the failure (EIO
// for a hang-up). `*error` is 0 when bytes were read.
std::size_t SerialReadSome(SerialLine* line, void* buffer, std::size_t count, unsigned timeout_ms,
                           bool interbyte, int abort_fd, int* error);
// Writes all `size` bytes, waiting without limit while the device has no room, unless
// `abort_fd` is signalled (ECANCELED). `*written` gets the count written; 0 or an errno value.
int SerialWriteAll(SerialLine* line, const void* data, std::size_t size, int abort_fd,
                   std::size_t* written);

// The output queue probe under SerialDrain: bytes not yet sent, or -1 with errno. Tests replace
// it to stand for a real serial port (a pseudo-terminal has no queue to wait for); nullptr
// restores TIOCOUTQ.
using OutputQueueProbe = int (*)(int fd);
void SetOutputQueueProbeForTesting(OutputQueueProbe probe);

}  // namespace platform
