/*
 * Backs a record with a MemoryLine. lines[] maps each record index to its line, and every
 * transport operation looks up that line, failing with -1 when none is registered.
 * OpenMemoryFiscal claims a free record under the table lock and marks it open over kMemoryOps,
 * with the index itself as the handle.
 */
#include "fiscal/memory_transport.h"

#include <cstring>

#include "fiscal/exchange_lock.h"
#include "fiscal/port_table.h"

namespace fiscal {

namespace {

MemoryLine* lines[kPortCount];

MemoryLine* LineOf(int handle) { return ValidHandler(handle) ? lines[handle] : nullptr; }

void MemClose(int handle) {
  if (ValidHandler(handle)) lines[handle] = nullptr;
}

int MemSendCommand(int handle, const char* frame) {
  MemoryLine* line = LineOf(handle);
  if (line == nullptr) return -1;
  line->Write(frame);
  return 0;
}

int MemSendByte(int handle, int byte) {
  const char text[2] = {static_cast<char>(byte), '\0'};
  return MemSendCommand(handle, text);
}

int MemBufferEmpty(int handle) {
  MemoryLine* line = LineOf(handle);
  // The result is inverted, as TransportOps asks: 0 when bytes wait, and 1 when none remain or no
  // line is set.
  return line != nullptr && line->HasInput() ? 0 : 1;
}

int MemGetByteTimed(int handle) {
  MemoryLine* line = LineOf(handle);
  int c = line == nullptr ? -1 : line->ReadByte();
  // Narrowed to signed char, so a 0xFF byte reads as -1, as the TransportOps contract states.
  return c < 0 ? -1 : static_cast<signed char>(c);
}

int MemGetByte(int handle, char* byte) {
  MemoryLine* line = LineOf(handle);
  int c = line == nullptr ? -1 : line->ReadByte();
  if (c < 0) return -1;
  *byte = static_cast<char>(c);
  return 0;
}

const TransportOps kMemoryOps = {MemClose, MemSendByte, MemSendCommand, MemBufferEmpty, MemGetByte,
                                 MemGetByteTimed};

}  // namespace

int MemoryLine::ReadByte() {
  if (pos_ >= input_.size()) return -1;
  return static_cast<unsigned char>(input_[pos_++]);
}

void MemoryLine::Write(std::string_view bytes) {
  written_.append(bytes);
  if (responder) responder(*this, bytes);
}

int OpenMemoryFiscal(MemoryLine* line, int mode) {
  TableLock lock;
  InitEnv();
  const int h = FreeRecord();
  // FreeRecord gives kPortCount when every record is in use or holds a serial device.
  if (h == kPortCount) return kErrNoFreeRecord;
  lines[h] = line;
  SetOpenMode(h, mode);
  MarkOpen(h, &kMemoryOps, h, 0);
  return h;
}

}  // namespace fiscal
