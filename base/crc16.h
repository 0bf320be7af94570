// CRC16: the 16-bit cyclic redundancy check of the Modbus standard (CRC-16/MODBUS: reflected
// polynomial 0x8005, initial value 0xFFFF, no final XOR), computed byte by byte. The running
// value is the caller's; the low byte of the result is the one sent first on a Modbus line.
//     unsigned short crc = CRC16::Init();
//     for (unsigned char b : bytes) crc = CRC16::Add(b, crc);
#pragma once

class CRC16 {
 public:
  static unsigned short Init() { return 0xFFFF; }
  static unsigned short Add(unsigned char byte, unsigned short crc);
};
