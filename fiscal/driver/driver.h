// Driver: a named byte device, the abstraction under the serial port class (fiscal/driver/
// cserial.h). A device supplies WriteByte, ReadByte, Peek and Abort; the string and buffer
// operations here are built on them and may be replaced by a device that does better.
//
// Failures are reported through ErrorHandling (base/error_handling.h) by the device.
#pragma once

#include <cstddef>

class Driver {
 public:
  // The longest name kept; longer names are cut.
  static constexpr std::size_t MAX_NAME = 29;
  // The read time-out that waits without limit.
  static constexpr unsigned INFINITE_TIMEOUT = 0xFFFFFFFF;

  explicit Driver(const char* name);
  virtual ~Driver() = default;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  virtual bool WriteByte(unsigned char byte) = 0;
  // Writes `length` bytes of `text` (0: up to its NUL) through WriteBuffer; true only when every
  // byte was written.
  virtual bool WriteString(const char* text, unsigned length);
  // WriteByte for each byte until one fails; returns the count written.
  virtual unsigned WriteBuffer(const void* data, unsigned length);
  // One byte within `timeout` milliseconds (INFINITE_TIMEOUT: without limit).
  virtual bool ReadByte(unsigned char& byte, unsigned timeout) = 0;
  // ReadByte for each byte, each with `timeout`, until one fails; returns the count read.
  virtual unsigned ReadBuffer(void* buffer, unsigned count, unsigned timeout);
  // The bytes waiting to be read.
  virtual unsigned Peek() = 0;
  // Ends the waits of the device's reads and writes.
  virtual void Abort() = 0;

  const char* GetName() const { return name_; }

 private:
  char name_[MAX_NAME + 1] = {};
};
