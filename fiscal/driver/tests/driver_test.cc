#include "fiscal/driver/driver.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// A device whose byte operations a test scripts: writes fail from a given byte on, reads hand
// out a queue and fail once it is empty, and every time-out asked for is kept.
class FakeDevice : public Driver {
 public:
  FakeDevice() : Driver("Fake") {}
  explicit FakeDevice(const char* name) : Driver(name) {}

  bool WriteByte(unsigned char byte) override {
    if (written.size() + 1 == fail_at_write) return false;
    written.push_back(static_cast<char>(byte));
    return true;
  }
  bool ReadByte(unsigned char& byte, unsigned timeout) override {
    timeouts.push_back(timeout);
    if (input.empty()) return false;
    byte = static_cast<unsigned char>(input.front());
    input.pop_front();
    return true;
  }
  unsigned Peek() override { return static_cast<unsigned>(input.size()); }
  void Abort() override {}

  std::size_t fail_at_write = 0;  // 1-based; 0: never
  std::string written;
  std::deque<char> input;
  std::vector<unsigned> timeouts;
};

TEST(DriverTest, WriteBufferStopsAtTheFirstFailedByte) {
  FakeDevice d;
  d.fail_at_write = 3;
  EXPECT_EQ(d.WriteBuffer("abcdef", 6), 2u);
  EXPECT_EQ(d.written, "ab");
}

TEST(DriverTest, WriteStringIsTrueOnlyWhenEveryByteWasWritten) {
  FakeDevice d;
  EXPECT_TRUE(d.WriteString("abc", 0));  // 0: up to the NUL
  EXPECT_TRUE(d.WriteString("defgh", 2));
  EXPECT_EQ(d.written, "abcde");
  d.fail_at_write = 7;
  EXPECT_FALSE(d.WriteString("xyz", 0));  // one byte of three written
  EXPECT_EQ(d.written, "abcdex");
}

TEST(DriverTest, ReadBufferGivesEachByteTheCallersTimeout) {
  FakeDevice d;
  d.input = {'a', 'b'};
  char buffer[4] = {};
  EXPECT_EQ(d.ReadBuffer(buffer, 4, 250), 2u);
  EXPECT_EQ(std::string(buffer, 2), "ab");
  EXPECT_EQ(d.timeouts, (std::vector<unsigned>{250, 250, 250}));
}

TEST(DriverTest, TheNameIsCutTo29Characters) {
  std::string name(40, 'n');
  FakeDevice d(name.c_str());
  EXPECT_EQ(std::string(d.GetName()), std::string(29, 'n'));
  EXPECT_STREQ(FakeDevice().GetName(), "Fake");
}

}  // namespace
