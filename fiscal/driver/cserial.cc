/*
 * Drives a serial port through the platform serial calls as a Driver. Open saves the device's own
 * settings, applies fixed defaults through SetSerialParams and creates an abort handle; reads and
 * writes pass that handle down, so Abort from another thread ends their waits. SerialParams go
 * through Translate, which checks each value and maps it by the tables here into platform
 * settings. Failures are recorded with ErrorHandling::Return, whose false result the methods
 * return. A failing device call closes the port, while an out-of-range value leaves it open.
 */
#include "fiscal/driver/cserial.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/error_handling.h"

namespace {

using ErrorHandling::Return;

// One row of the rate table: the code a caller passes and the baud rate it stands for.
struct RateEntry {
  cserial::BaudRates code;
  long rate;
};

// The only rates the class accepts. Both GetBaudRate overloads search this table in order, so a
// code or rate it lacks is refused, such as code 12 or 460800 baud.
constexpr RateEntry kRates[] = {
    {cserial::BR_110, 110},       {cserial::BR_300, 300},       {cserial::BR_600, 600},
    {cserial::BR_1200, 1200},     {cserial::BR_2400, 2400},     {cserial::BR_4800, 4800},
    {cserial::BR_9600, 9600},     {cserial::BR_14400, 14400},   {cserial::BR_19200, 19200},
    {cserial::BR_38400, 38400},   {cserial::BR_57600, 57600},   {cserial::BR_115200, 115200},
    {cserial::BR_230400, 230400},
};

// Indexed by SerialParams::Parity, so each entry's position is its number: 0 is none and 4 is
// space.
constexpr platform::SerialParity kParities[] = {
    platform::SerialParity::None, platform::SerialParity::Even, platform::SerialParity::Odd,
    platform::SerialParity::Mark, platform::SerialParity::Space};

// StopBits 1, 2 and 3.
constexpr platform::SerialStopBits kStopBits[] = {
    platform::SerialStopBits::One, platform::SerialStopBits::OneAndHalf,
    platform::SerialStopBits::Two};

// Fields in order are rate, stop bits, parity, word length and flow: 115200 baud, one stop bit, no
// parity, 8 data bits and flow 3 (XON/XOFF both ways, with DTR and RTS raised).
constexpr cserial::SerialParams kDefaults = {cserial::BR_115200, 1, 0, 8, cserial::F0 | cserial::F1};

}  // namespace

cserial::cserial() : Driver("Serial") {}

cserial::~cserial() { Close(); }

// Compares exactly as doubles, so 9600.0 finds BR_9600 but 9600.5 finds nothing. A miss also sets
// the code to BR_NONE.
bool cserial::GetBaudRate(double rate, BaudRates& code) {
  for (const RateEntry& e : kRates) {
    if (static_cast<double>(e.rate) == rate) {
      code = e.code;
      return true;
    }
  }
  code = BR_NONE;
  return false;
}

// The reverse lookup: BR_NONE and any code the table lacks give 0.0 and false.
bool cserial::GetBaudRate(BaudRates code, double& rate) {
  for (const RateEntry& e : kRates) {
    if (e.code == code) {
      rate = static_cast<double>(e.rate);
      return true;
    }
  }
  rate = 0.0;
  return false;
}

bool cserial::Translate(const SerialParams& params, platform::SerialSettings& settings) {
  double rate = 0.0;
  // The checks run in field order and stop at the first bad value, so parameters that are wrong in
  // every field report only the rate.
  if (!GetBaudRate(params.BaudRate, rate)) {
    return Return(ErrorHandling::ERR_PARAMETER, "Invalid BaudRate (%d)", static_cast<int>(params.BaudRate));
  }
  if (params.WordLength < 5 || params.WordLength > 8) {
    return Return(ErrorHandling::ERR_PARAMETER, "Invalid WordLength (%d)", static_cast<int>(params.WordLength));
  }
  // Parity is unsigned, so one bound is enough: 5 and up fail.
  if (params.Parity >= std::size(kParities)) {
    return Return(ErrorHandling::ERR_PARAMETER, "Invalid Parity (%d)", static_cast<int>(params.Parity));
  }
  // StopBits counts from 1, so 0 and 4 fail. The value minus one indexes kStopBits below, so 3
  // gives two stop bits.
  if (params.StopBits < 1 || params.StopBits > std::size(kStopBits)) {
    return Return(ErrorHandling::ERR_PARAMETER, "Invalid StopBits (%d)", static_cast<int>(params.StopBits));
  }
  platform::SerialSettings s;
  s.baud = static_cast<long>(rate);
  s.data_bits = static_cast<int>(params.WordLength);
  s.parity = kParities[params.Parity];
  s.stop_bits = kStopBits[params.StopBits - 1];
  // Bits other than F0, F1 and F2 are dropped, so flow 15 acts as 7.
  unsigned flow = params.FlowControl & (F0 | F1 | F2);
  s.xon_xoff_input = (flow & F0) != 0;
  s.xon_xoff_output = (flow & F1) != 0;
  s.rts_cts = (flow & F2) != 0;
  // The handshakes that Linux has no form for keep the line raised that they would drive.
  s.raise_dtr = (flow & (F0 | F2)) != 0;
  // Example: flow 4 (F2) gives RTS/CTS with DTR raised and RTS not forced. Flow 2 (F1) gives
  // output XON/XOFF with RTS raised and DTR not.
  s.raise_rts = (flow & (F0 | F1)) != 0;
  // The output is written only after every check has passed, so a refused call leaves the caller's
  // settings untouched.
  settings = s;
  return true;
}

bool cserial::Open(unsigned port) {
  // Closing first drops whatever device and abort handle this object held, so a repeated Open
  // starts from nothing.
  Close();
  port_ = port;
  // Port 0 gets a fixed name only for the error text. It is refused before any device is touched.
  std::string path = port == 0 ? std::string("COM0") : platform::SerialDevicePath(static_cast<int>(port));
  if (port == 0 || platform::SerialOpenDevice(path.c_str(), &line_) != 0) {
    return Return(ErrorHandling::ERR_OPEN, "Can't open %s", path.c_str());
  }
  // Saving happens before the defaults change the line, so what Close gives back is the device's
  // own settings.
  if (platform::SerialSaveSettings(&line_) != 0) {
    Close();
    return Return(ErrorHandling::ERR_OPEN, "Can't GetCommState");
  }
  if (!SetSerialParams(kDefaults)) {
    Close();  // already closed when the device refused them
    return false;
  }
  // A new abort handle per Open means an Abort made before this Open does not end the waits that
  // come after it.
  abort_fd_ = platform::SerialAbortCreate();
  if (abort_fd_ < 0) {
    // errno is copied before Close, because Close's system calls may change it.
    int error = errno;
    Close();
    return Return(ErrorHandling::ERR_OPEN, "Can't open %s: ErrNo %d", path.c_str(), error);
  }
  // Reset so that a time-out from the previous open does not carry over.
  timeout_ = 0;
  return true;
}

void cserial::Close() {
  platform::SerialClose(&line_);
  platform::SerialAbortClose(abort_fd_);
  // -1 marks that no abort handle is held until the next Open creates one.
  abort_fd_ = -1;
}

bool cserial::SetSerialParams(const SerialParams& params) {
  platform::SerialSettings current;
  // A closed port, or one whose settings cannot be read, is closed and refused with error 3 before
  // any value is checked. Bad values on a closed port therefore report "Can't GetCommState", not
  // "Invalid ...".
  if (!IsOpen() || platform::SerialGetSettings(&line_, &current) != 0) {
    Close();
    return Return(ErrorHandling::ERR_OPEN, "Can't GetCommState");
  }
  platform::SerialSettings wanted;
  // A refused value returns here with the port still open. Only a device that rejects the
  // translated settings closes it below, as with one and a half stop bits and 8 data bits.
  if (!Translate(params, wanted)) return false;
  if (int error = platform::SerialApplySettings(&line_, wanted); error != 0) {
    Close();
    return Return(ErrorHandling::ERR_PARAMETER, "Error setting serial params, ErrNo %d", error);
  }
  return true;
}

bool cserial::GetSerialParams(SerialParams& params) {
  platform::SerialSettings s;
  if (!IsOpen() || platform::SerialGetSettings(&line_, &s) != 0) {
    Close();
    return Return(ErrorHandling::ERR_OPEN, "Can't GetCommState");
  }
  BaudRates code;
  // A rate outside the table becomes BR_NONE through GetBaudRate; its false result is not needed.
  GetBaudRate(static_cast<double>(s.baud), code);
  params.BaudRate = code;
  params.WordLength = static_cast<unsigned>(s.data_bits);
  // A device value that matches no table entry leaves Parity or StopBits as the caller passed it.
  for (unsigned i = 0; i < std::size(kParities); ++i) {
    if (kParities[i] == s.parity) params.Parity = i;
  }
  for (unsigned i = 0; i < std::size(kStopBits); ++i) {
    if (kStopBits[i] == s.stop_bits) params.StopBits = i + 1;
  }
  // The handshake is not read back from the device.
  params.FlowControl = 0;
  return true;
}

// Goes straight to WriteBuffer, so the RS-485 pause in WriteString does not apply to single bytes.
bool cserial::WriteByte(unsigned char byte) { return WriteBuffer(&byte, 1) == 1; }

bool cserial::WriteString(const char* text, unsigned length) {
  if (rs485_) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the line turns round
  // Driver::WriteString turns length 0 into the text's strlen and writes through the WriteBuffer
  // below.
  return Driver::WriteString(text, length);
}

unsigned cserial::WriteBuffer(const void* data, unsigned length) {
  std::size_t written = 0;
  // A closed port counts as EBADF, which is recorded as a write error with nothing written.
  int error = IsOpen() ? platform::SerialWriteAll(&line_, data, length, abort_fd_, &written) : EBADF;
  if (error != 0) {
    // ECANCELED is how the platform write reports an Abort; any other errno is a plain write
    // error. The count returned is still what went out before the failure.
    Return(error == ECANCELED ? ErrorHandling::ERR_ABORTED : ErrorHandling::ERR_WRITE,
           "Error writing. ErrNo %d", error);
  }
  return static_cast<unsigned>(written);
}

bool cserial::ReadByte(unsigned char& byte, unsigned timeout) {
  return ReadBuffer(&byte, 1, timeout) == 1;
}

unsigned cserial::ReadBuffer(void* buffer, unsigned count, unsigned timeout) {
  // The time-out passed here replaces the stored one and stays in place for later reads.
  SetTimeout(timeout);
  // Stays EBADF when the port is closed, since no read is made to set it.
  int error = EBADF;
  std::size_t n = IsOpen() ? platform::SerialReadSome(&line_, buffer, count, timeout_, interbyte_,
                                                     abort_fd_, &error)
                           : 0;
  // Any bytes at all count as success with no error recorded, even when fewer than asked arrived.
  if (n > 0) return static_cast<unsigned>(n);
  // EAGAIN is the case of nothing waiting on a read with time-out 0. ETIMEDOUT is the case of
  // nothing arriving within a nonzero time-out.
  switch (error) {
    case EAGAIN:
      Return(ErrorHandling::ERR_TIMEOUT, "Timeout reading from Serial Port");
      break;
    case ETIMEDOUT:
      Return(ErrorHandling::ERR_TIMEOUT, "Timeout ovl reading from Serial Port");
      break;
    case ECANCELED:
      Return(ErrorHandling::ERR_ABORTED, "Error reading: aborted");
      break;
    default:
      Return(ErrorHandling::ERR_READ, "Error reading. ErrNo %d", error);
      break;
  }
  return 0;
}

unsigned cserial::Peek() {
  int waiting = IsOpen() ? platform::SerialBytesWaiting(&line_) : -1;
  // A closed port or a failed query gives a negative value, reported as 0 bytes waiting.
  return waiting > 0 ? static_cast<unsigned>(waiting) : 0;
}

// Only signals the handle. A read or write waiting on it ends with ECANCELED, and so does each
// later wait until Close.
void cserial::Abort() { platform::SerialAbortSignal(abort_fd_); }
