// cserial: a serial port as a Driver, with its line settings, read time-outs, an abort and an
// RS-485 mode. Nothing in the tools uses it; the fiscal link has a serial transport of its own.
//
// Port n is the device SerialDevicePath(n) names (FISCAL_COM<n>, else the ports settings files,
// else /dev/ttyS<n-1>; see platform/port_settings.h), opened for this object alone: a device that another program, or the fiscal
// link of this process, holds is refused. Open sets 115200 baud, 8 data bits, no parity, one
// stop bit and FlowControl 3; Close gives the device back the settings it had.
//
// Reads: a time-out of INFINITE_TIMEOUT waits without limit for the whole count; in interbyte
// mode a read waits without limit for the first byte, then at most the time-out between two
// bytes; otherwise it waits at most the time-out for the first byte and then takes what is
// waiting. A time-out of 0 takes what is waiting at once. Writes wait without limit for room.
//
// Abort ends every wait that is going on and every wait after it, until Close; bytes already
// waiting are still read. A new abort comes with each Open. Abort may be called from another
// thread while one thread reads or writes; nothing else may.
//
// Failures are recorded in ErrorHandling: 3 for an open, 13 for line settings, 12 for a read
// that got nothing in time, 19 for an aborted read or write, 1 and 2 for other read and write
// failures ("ErrNo %d" is the system's errno).
#pragma once

#include "fiscal/driver/driver.h"
#include "platform/serial.h"

class cserial : public Driver {
 public:
  // The baud rates and their codes; BR_NONE ends the table ("not found").
  enum BaudRates {
    BR_110 = 3,
    BR_300 = 7,
    BR_600 = 8,
    BR_1200 = 9,
    BR_2400 = 11,
    BR_4800 = 13,
    BR_9600 = 15,
    BR_14400 = 16,
    BR_19200 = 17,
    BR_38400 = 18,
    BR_57600 = 19,
    BR_115200 = 20,
    BR_230400 = 21,
    BR_NONE = 22,
  };

  // StopBits: 1 one, 2 one and a half (only with 5 data bits), 3 two. Parity: 0 none, 1 even,
  // 2 odd, 3 mark, 4 space. WordLength: 5 to 8 data bits. FlowControl: F0 (1) XON/XOFF on input
  // with DTR and RTS raised, F1 (2) XON/XOFF on output with RTS raised, F2 (4) RTS/CTS with DTR
  // raised; the other bits do not count.
  struct SerialParams {
    BaudRates BaudRate;
    unsigned StopBits;
    unsigned Parity;
    unsigned WordLength;
    unsigned FlowControl;
  };

  static constexpr unsigned F0 = 1, F1 = 2, F2 = 4;

  cserial();
  ~cserial() override;  // closes the port

  // Opens port `port` (closing what this object held first) and sets the defaults. False, with
  // everything closed, when the device cannot be opened or set.
  bool Open(unsigned port);
  void Close();
  unsigned GetPort() const { return port_; }
  bool IsOpen() const { return line_.fd >= 0; }

  // Sets the line. Invalid values are refused with error 13 ("Invalid BaudRate (%d)", then word
  // length, parity, stop bits), the port staying open; when the device's settings cannot be read
  // or written the port is closed.
  bool SetSerialParams(const SerialParams& params);
  // The line as the device has it; FlowControl is always 0, a rate not in the table BR_NONE.
  bool GetSerialParams(SerialParams& params);

  // The time-out and the read mode apply from the next read.
  void SetTimeout(unsigned ms) { timeout_ = ms; }
  void SetInterbyteReadMode(bool on) { interbyte_ = on; }
  // In RS-485 mode WriteString waits 1 ms before it writes, for the line to turn round.
  void Set485Mode(bool on) { rs485_ = on; }
  bool Get485Mode() const { return rs485_; }

  // The code of a rate (BR_NONE and false when it is not in the table), and back (0.0 and false).
  static bool GetBaudRate(double rate, BaudRates& code);
  static bool GetBaudRate(BaudRates code, double& rate);

  // The device settings of `params` by the tables; false, with error 13, for a value that is not
  // in its table. Changes nothing else. (One and a half stop bits with more than 5 data bits pass
  // here; the device refuses them: "Error setting serial params, ErrNo 22".)
  static bool Translate(const SerialParams& params, platform::SerialSettings& settings);

  bool WriteByte(unsigned char byte) override;
  bool WriteString(const char* text, unsigned length) override;
  unsigned WriteBuffer(const void* data, unsigned length) override;
  bool ReadByte(unsigned char& byte, unsigned timeout) override;
  unsigned ReadBuffer(void* buffer, unsigned count, unsigned timeout) override;
  unsigned Peek() override;
  void Abort() override;

 private:
  bool rs485_ = false;
  unsigned port_ = 0;
  platform::SerialLine line_;
  int abort_fd_ = -1;
  unsigned timeout_ = 0;
  bool interbyte_ = false;
};
