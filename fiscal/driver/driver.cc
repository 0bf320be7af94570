/*
 * Names a Driver and builds string and buffer transfers out of the single-byte calls, so a device
 * needs only WriteByte and ReadByte to move data.
 */
#include "fiscal/driver/driver.h"

#include <cstdio>
#include <cstring>

Driver::Driver(const char* name) {
  // snprintf cuts a name longer than MAX_NAME characters and ends it with NUL. A null name becomes
  // empty.
  std::snprintf(name_, sizeof name_, "%s", name != nullptr ? name : "");
}

bool Driver::WriteString(const char* text, unsigned length) {
  if (text == nullptr) text = "";
  // Empty text with length 0 writes nothing and returns true.
  if (length == 0) length = static_cast<unsigned>(std::strlen(text));
  return WriteBuffer(text, length) == length;
}

unsigned Driver::WriteBuffer(const void* data, unsigned length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  unsigned written = 0;
  while (written < length && WriteByte(bytes[written])) ++written;
  return written;
}

unsigned Driver::ReadBuffer(void* buffer, unsigned count, unsigned timeout) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  unsigned read = 0;
  while (read < count && ReadByte(bytes[read], timeout)) ++read;
  return read;
}
