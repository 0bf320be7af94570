#include "base/crc16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

unsigned short CrcOf(const std::vector<unsigned char>& bytes) {
  unsigned short crc = CRC16::Init();
  for (unsigned char b : bytes) crc = CRC16::Add(b, crc);
  return crc;
}

TEST(Crc16Test, ModbusValues) {
  std::string check = "123456789";
  EXPECT_EQ(CrcOf({check.begin(), check.end()}), 0x4B37);
  EXPECT_EQ(CrcOf({}), 0xFFFF);
  // Read holding registers 0 to 9 of slave 1: the frame ends C5 CD, low byte first.
  unsigned short crc = CrcOf({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A});
  EXPECT_EQ(crc, 0xCDC5);
  EXPECT_EQ(crc & 0xFF, 0xC5);
  EXPECT_EQ(crc >> 8, 0xCD);
}

}  // namespace
