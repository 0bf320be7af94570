/*
 * Folds one byte into the running CRC low bit first, XORing 0xA001 whenever a set bit shifts out.
 */
#include "base/crc16.h"

unsigned short CRC16::Add(unsigned char byte, unsigned short crc) {
  crc ^= byte;
  for (int bit = 0; bit < 8; ++bit) {
    crc = (crc & 1) != 0 ? static_cast<unsigned short>((crc >> 1) ^ 0xA001) : static_cast<unsigned short>(crc >> 1);
  }
  return crc;
}
