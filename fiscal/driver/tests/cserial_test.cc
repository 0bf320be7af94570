/*
 * Tests cserial against a pseudo-terminal pair: the port reaches the terminal side as port 7
 * through FISCAL_COM7, and the test reads and writes the other side directly. The fixture opens a
 * new pair for each test and closes the port before the controlling side. The tests cover writes,
 * reads under each time-out mode, Abort from another thread, refused opens, line settings and
 * their return at Close, and invalid parameters. Two more tests check the rate table and, value by
 * value, the translation of parameters through the platform termios functions.
 */
#include "fiscal/driver/cserial.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error_handling.h"
#include "fiscal/fiscal_link.h"
#include "platform/serial.h"
#include "testing/support/scoped_env.h"
#include "testing/support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using ErrorHandling::GetLastError;
using testsupport::ScopedEnv;

// Must match the variable that env_ sets, FISCAL_COM7.
constexpr unsigned kPort = 7;
constexpr unsigned kForever = Driver::INFINITE_TIMEOUT;

// A pseudo-terminal pair: the port opens the terminal side through FISCAL_COM7, the test speaks
// on the other side.
class PtyPort : public testing::Test {
 protected:
  // grantpt and unlockpt must succeed before the port can open the terminal side named by ptsname.
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    path_ = ptsname(master_);
    // Points port 7 at this test's terminal side.
    env_.Set(path_.c_str());
  }
  void TearDown() override {
    port_.Close();
    if (master_ >= 0) close(master_);
  }

  void Send(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string Receive(std::size_t count) {
    std::string bytes;
    while (bytes.size() < count) {
      char buffer[256];
      // A read may return fewer bytes than asked, so the loop runs until the count is reached or
      // the side returns nothing or fails.
      ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }
  // Waits until the terminal side has `count` bytes waiting (the line passes them on later).
  void AwaitWaiting(unsigned count) {
    while (port_.Peek() < count) std::this_thread::yield();
  }
  // The terminal's settings as another opener sees them.
  termios DeviceSettings() {
    termios t{};
    // A second, separate open of the same terminal: the terminal keeps one set of settings, so
    // this shows what the port applied.
    int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    return t;
  }

  ScopedEnv env_{"FISCAL_COM7"};
  int master_ = -1;
  std::string path_;
  cserial port_;
};

TEST_F(PtyPort, WritesAndReadsBackAndPeeks) {
  ASSERT_TRUE(port_.Open(kPort));
  EXPECT_EQ(port_.GetPort(), kPort);
  EXPECT_STREQ(port_.GetName(), "Serial");
  // Length 0 makes WriteString measure "hello" with strlen.
  EXPECT_TRUE(port_.WriteString("hello", 0));
  EXPECT_TRUE(port_.WriteByte('!'));
  EXPECT_EQ(Receive(6), "hello!");
  // RS-485 mode only adds a 1 ms pause, so the bytes arrive unchanged.
  port_.Set485Mode(true);
  EXPECT_TRUE(port_.Get485Mode());
  EXPECT_TRUE(port_.WriteString("rs485", 0));
  EXPECT_EQ(Receive(5), "rs485");

  // A NUL and a 0xFF byte show that reads pass raw bytes through with no terminal processing.
  Send(std::string("ab\0\xFF", 4));
  AwaitWaiting(4);
  EXPECT_EQ(port_.Peek(), 4u);
  char buffer[8] = {};
  EXPECT_EQ(port_.ReadBuffer(buffer, 8, 0), 4u);  // what is waiting, at once
  EXPECT_EQ(std::string(buffer, 4), std::string("ab\0\xFF", 4));
  unsigned char byte = 0;
  Send("z");
  // Nothing has arrived yet, so the infinite wait lasts until "z" crosses the pair.
  EXPECT_TRUE(port_.ReadByte(byte, kForever));
  EXPECT_EQ(byte, 'z');
  // The reads consumed everything, so nothing is left waiting.
  EXPECT_EQ(port_.Peek(), 0u);
}

TEST_F(PtyPort, ReadTimeOuts) {
  ASSERT_TRUE(port_.Open(kPort));
  char buffer[8];

  // Nothing waiting and no wait asked.
  EXPECT_EQ(port_.ReadBuffer(buffer, 8, 0), 0u);
  // Time-out 0 with nothing waiting reports through the EAGAIN branch.
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_TIMEOUT);
  EXPECT_STREQ(GetLastError()->context, "Timeout reading from Serial Port");

  // Nothing within the wait.
  auto start = Clock::now();
  EXPECT_EQ(port_.ReadBuffer(buffer, 8, 100), 0u);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_TIMEOUT);
  // An expired nonzero time-out reports through the ETIMEDOUT branch, with its own text.
  EXPECT_STREQ(GetLastError()->context, "Timeout ovl reading from Serial Port");

  // A wait for the first byte, then what is waiting.
  std::thread late([&] { Send("xy"); });
  // The sender may deliver "xy" before or during the wait, and the read returns after the first
  // byte with whatever is waiting, so 1 or 2 bytes come back.
  unsigned n = port_.ReadBuffer(buffer, 8, 60000);
  late.join();
  ASSERT_GE(n, 1u);
  ASSERT_LE(n, 2u);
  EXPECT_EQ(std::string(buffer, n), std::string("xy", n));
  // When only "x" came, "y" arrives in a second read.
  if (n == 1) {
    EXPECT_EQ(port_.ReadBuffer(buffer, 8, 60000), 1u);
  }

  // Without limit: the whole count.
  Send("ab");
  // "ab" is already waiting and "cd" may come later. INFINITE_TIMEOUT keeps reading until all 4
  // bytes are in.
  std::thread rest([&] { Send("cd"); });
  EXPECT_EQ(port_.ReadBuffer(buffer, 4, kForever), 4u);
  rest.join();
  EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST_F(PtyPort, InterbyteModeWaitsForTheFirstByteThenAtMostTheTimeOutBetweenBytes) {
  ASSERT_TRUE(port_.Open(kPort));
  port_.SetTimeout(100);
  port_.SetInterbyteReadMode(true);  // applies from the next read, whatever the time-out
  char buffer[8];
  std::thread late([&] { Send("ab"); });
  auto start = Clock::now();
  // Interbyte mode waits without limit for "a", then returns only after 100 ms pass with no byte
  // following "b".
  EXPECT_EQ(port_.ReadBuffer(buffer, 8, 100), 2u);
  late.join();
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));  // the gap after the last byte
  EXPECT_EQ(std::string(buffer, 2), "ab");
  port_.SetInterbyteReadMode(false);
  start = Clock::now();
  // Without the inter-byte mode the time-out counts from the call: no first byte, no wait past it.
  EXPECT_EQ(port_.ReadBuffer(buffer, 8, 100), 0u);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
}

// The state of a thread of this process ('S' while it sleeps in a wait).
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state letter follows the parenthesised command name. rfind takes the last ')' because the
  // name itself may contain one.
  std::size_t paren = line.rfind(')');
  // Returns '?' when the thread or its line is gone.
  return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : '?';
}

TEST_F(PtyPort, AbortEndsAWaitingReadAndEveryWaitAfterIt) {
  ASSERT_TRUE(port_.Open(kPort));
  std::atomic<pid_t> reader{0};
  unsigned n = 99;
  ErrorHandling::ErrorRecord record{};
  std::thread t([&] {
    reader = gettid();
    char buffer[4];
    n = port_.ReadBuffer(buffer, 4, kForever);
    record = *GetLastError();
  });
  while (reader == 0 || ThreadState(reader) != 'S') std::this_thread::yield();
  port_.Abort();
  t.join();
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(record.code, ErrorHandling::ERR_ABORTED);
  EXPECT_STREQ(record.context, "Error reading: aborted");

  char buffer[4];
  // After the abort, an infinite wait and a limited wait both return at once with ERR_ABORTED.
  for (unsigned timeout : {kForever, 60000u}) {
    EXPECT_EQ(port_.ReadBuffer(buffer, 4, timeout), 0u) << timeout;
    EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_ABORTED) << timeout;
  }
  Send("w");
  // The byte must be waiting before the read: an aborted port still returns waiting bytes but no
  // longer waits for new ones.
  AwaitWaiting(1);
  EXPECT_EQ(port_.ReadBuffer(buffer, 4, kForever), 1u);  // bytes waiting still come
  EXPECT_EQ(buffer[0], 'w');

  // A new open brings a new abort.
  ASSERT_TRUE(port_.Open(kPort));
  Send("v");
  EXPECT_EQ(port_.ReadBuffer(buffer, 1, kForever), 1u);
}

TEST_F(PtyPort, AbortEndsAWriteStuckOnAFullTerminal) {
  ASSERT_TRUE(port_.Open(kPort));
  // 4 MiB of 'x'.
  std::vector<char> big(4 << 20, 'x');  // far more than the terminal holds unread
  unsigned written = 0;
  ErrorHandling::ErrorRecord record{};
  std::thread t([&] {
    written = port_.WriteBuffer(big.data(), static_cast<unsigned>(big.size()));
    record = *GetLastError();
  });
  // The abort may land before the write starts to wait. Because it stays in force until Close, the
  // write ends either way.
  port_.Abort();
  t.join();
  // Part of the buffer may have gone out before the abort, but not all of it.
  EXPECT_LT(written, big.size());
  EXPECT_EQ(record.code, ErrorHandling::ERR_ABORTED);
  EXPECT_STREQ(record.context, ("Error writing. ErrNo " + std::to_string(ECANCELED)).c_str());
  // A later write that has to wait for room ends as soon as it would wait.
  EXPECT_LT(port_.WriteBuffer(big.data(), static_cast<unsigned>(big.size())), big.size());
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_ABORTED);
}

TEST_F(PtyPort, OpenRefusesWhatIsNoFreeTerminal) {
  struct Case {
    const char* name;
    const char* path;
  };
  // A file of the test's own: a port that is no terminal is never written into.
  testsupport::ScratchDir scratch;
  { std::ofstream("plain.txt") << "not a terminal"; }
  // Open fails both for a path that does not exist and for a regular file. FISCAL_COM7 names the
  // device directly, so the error text carries that path.
  const Case cases[] = {{"missing device", "/nonexistent/tty"}, {"not a terminal", "plain.txt"}};
  for (const Case& c : cases) {
    env_.Set(c.path);
    EXPECT_FALSE(port_.Open(kPort)) << c.name;
    EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_OPEN) << c.name;
    EXPECT_EQ(std::string(GetLastError()->context), std::string("Can't open ") + c.path) << c.name;
    // A failed Open leaves the object closed.
    EXPECT_FALSE(port_.IsOpen()) << c.name;
  }
  // Port 0 is refused before any device is looked up.
  EXPECT_FALSE(port_.Open(0));
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_OPEN);

  env_.Set(path_.c_str());
  // The fiscal link opens the same port through the same variable and holds the device.
  int handler = fiscal::OpenComFiscal(static_cast<int>(kPort), 0);
  ASSERT_GE(handler, 0);
  EXPECT_FALSE(port_.Open(kPort));  // the fiscal link of this very process holds it
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_OPEN);
  fiscal::CloseComFiscal(handler);
  // Once the link is closed, the device can be opened again.
  EXPECT_TRUE(port_.Open(kPort));
  EXPECT_TRUE(port_.Open(kPort));  // an open port is closed first
}

TEST_F(PtyPort, LineSettingsAreKeptByTheTerminalAndGivenBackAtClose) {
  {
    // Before Open, the terminal is set to 4800 baud with no XON/XOFF, so its return at Close can
    // be told apart from the defaults.
    int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfsetspeed(&t, B4800);
    t.c_iflag &= ~(IXON | IXOFF);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    close(fd);
  }
  ASSERT_TRUE(port_.Open(kPort));
  cserial::SerialParams p{};
  // GetSerialParams reads the line back from the device, which now holds Open's defaults in place
  // of 4800 baud.
  ASSERT_TRUE(port_.GetSerialParams(p));
  EXPECT_EQ(p.BaudRate, cserial::BR_115200);  // the defaults
  EXPECT_EQ(p.StopBits, 1u);
  EXPECT_EQ(p.Parity, 0u);
  EXPECT_EQ(p.WordLength, 8u);
  // FlowControl is never read back.
  EXPECT_EQ(p.FlowControl, 0u);
  termios t = DeviceSettings();
  // Default flow 3 sets both XON/XOFF directions and no RTS/CTS.
  EXPECT_TRUE((t.c_iflag & IXON) && (t.c_iflag & IXOFF));
  EXPECT_FALSE(t.c_cflag & CRTSCTS);

  const cserial::BaudRates codes[] = {cserial::BR_110,    cserial::BR_300,    cserial::BR_600,
                                      cserial::BR_1200,   cserial::BR_2400,   cserial::BR_4800,
                                      cserial::BR_9600,   cserial::BR_14400,  cserial::BR_19200,
                                      cserial::BR_38400,  cserial::BR_57600,  cserial::BR_115200,
                                      cserial::BR_230400};
  for (cserial::BaudRates code : codes) {
    // Stop code 2 is left out: with 8 data bits the device refuses one and a half stop bits, and
    // the port would close.
    for (unsigned stop : {1u, 3u}) {
      for (unsigned flow : {0u, 1u, 2u, 4u, 7u}) {
        SCOPED_TRACE(testing::Message() << "rate " << code << " stop " << stop << " flow " << flow);
        ASSERT_TRUE(port_.SetSerialParams({code, stop, 0, 8, flow}));
        cserial::SerialParams back{};
        ASSERT_TRUE(port_.GetSerialParams(back));
        EXPECT_EQ(back.BaudRate, code);
        EXPECT_EQ(back.StopBits, stop);
        termios d = DeviceSettings();
        EXPECT_EQ((d.c_cflag & CSTOPB) != 0, stop == 3);
        // F0 (input) maps to IXOFF and F1 (output) maps to IXON.
        EXPECT_EQ((d.c_iflag & IXOFF) != 0, (flow & 1) != 0);
        EXPECT_EQ((d.c_iflag & IXON) != 0, (flow & 2) != 0);
        EXPECT_EQ((d.c_cflag & CRTSCTS) != 0, (flow & 4) != 0);
      }
    }
  }
  port_.Close();
  // Close gave back the 4800 baud, no-XON settings made before Open.
  termios after = DeviceSettings();
  EXPECT_EQ(cfgetospeed(&after), B4800);
  EXPECT_FALSE(after.c_iflag & IXON);
}

TEST_F(PtyPort, InvalidSettingsAreRefused) {
  ASSERT_TRUE(port_.Open(kPort));
  struct Case {
    cserial::SerialParams params;
    const char* context;
  };
  // The last case is wrong in every field. The baud rate is checked first, so only it is reported.
  const Case cases[] = {
      {{static_cast<cserial::BaudRates>(12), 1, 0, 8, 0}, "Invalid BaudRate (12)"},
      {{cserial::BR_NONE, 1, 0, 8, 0}, "Invalid BaudRate (22)"},
      {{cserial::BR_9600, 1, 0, 9, 0}, "Invalid WordLength (9)"},
      {{cserial::BR_9600, 1, 5, 8, 0}, "Invalid Parity (5)"},
      {{cserial::BR_9600, 4, 0, 8, 0}, "Invalid StopBits (4)"},
      {{static_cast<cserial::BaudRates>(0), 0, 9, 4, 0}, "Invalid BaudRate (0)"},  // the first
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(port_.SetSerialParams(c.params)) << c.context;
    EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_PARAMETER) << c.context;
    EXPECT_STREQ(GetLastError()->context, c.context);
    // A refused value leaves the port open.
    EXPECT_TRUE(port_.IsOpen()) << c.context;
  }
  // One and a half stop bits need 5 data bits: the device refuses them and the port closes.
  EXPECT_FALSE(port_.SetSerialParams({cserial::BR_9600, 2, 0, 8, 0}));
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_PARAMETER);
  EXPECT_STREQ(GetLastError()->context, "Error setting serial params, ErrNo 22");
  // The device rejected the settings, so the port closed, and GetSerialParams on it then fails.
  EXPECT_FALSE(port_.IsOpen());
  cserial::SerialParams p{};
  EXPECT_FALSE(port_.GetSerialParams(p));
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_OPEN);
  EXPECT_STREQ(GetLastError()->context, "Can't GetCommState");
}

TEST(CserialTest, BaudRateTable) {
  cserial::BaudRates code = cserial::BR_110;
  EXPECT_TRUE(cserial::GetBaudRate(9600.0, code));
  EXPECT_EQ(code, cserial::BR_9600);
  EXPECT_TRUE(cserial::GetBaudRate(14400.0, code));
  EXPECT_EQ(code, cserial::BR_14400);
  // Rates the table lacks, 0 among them, fail and overwrite the prior code with BR_NONE.
  for (double rate : {1234.0, 0.0, 460800.0}) {
    code = cserial::BR_110;
    EXPECT_FALSE(cserial::GetBaudRate(rate, code)) << rate;
    EXPECT_EQ(code, cserial::BR_NONE) << rate;
  }
  double rate = 1.0;
  EXPECT_TRUE(cserial::GetBaudRate(cserial::BR_230400, rate));
  EXPECT_EQ(rate, 230400.0);
  EXPECT_FALSE(cserial::GetBaudRate(cserial::BR_NONE, rate));
  EXPECT_EQ(rate, 0.0);
  // Code 12 lies between codes in the table but is not one of them.
  EXPECT_FALSE(cserial::GetBaudRate(static_cast<cserial::BaudRates>(12), rate));
}

// Every parameter value through both steps of the translation: the tables, then termios.
TEST(CserialTest, TranslationOfEveryParameterValue) {
  const std::vector<std::pair<int, long>> rates = {
      {3, 110},     {7, 300},     {8, 600},      {9, 1200},     {11, 2400},
      {13, 4800},   {15, 9600},   {16, 14400},   {17, 19200},   {18, 38400},
      {19, 57600},  {20, 115200}, {21, 230400}};
  const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  const tcflag_t parities[] = {0, PARENB, PARENB | PARODD, PARENB | CMSPAR | PARODD,
                               PARENB | CMSPAR};
  // Codes 0 to 23 cover every code in the table, the gaps between them and values past BR_NONE.
  // The rate stays 0 for codes the table lacks, which marks them invalid.
  for (int code = 0; code <= 23; ++code) {
    long rate = 0;
    for (const auto& [c, r] : rates) {
      if (c == code) rate = r;
    }
    // Word lengths 4 and 9, parity 5, and stop bits 0 and 4 each sit just outside their range.
    for (unsigned word = 4; word <= 9; ++word) {
      for (unsigned parity = 0; parity <= 5; ++parity) {
        for (unsigned stop = 0; stop <= 4; ++stop) {
          for (unsigned flow = 0; flow <= 15; ++flow) {
            SCOPED_TRACE(testing::Message() << code << " " << word << " " << parity << " " << stop
                                            << " " << flow);
            cserial::SerialParams p{static_cast<cserial::BaudRates>(code), stop, parity, word, flow};
            platform::SerialSettings s;
            bool valid = rate != 0 && word >= 5 && word <= 8 && parity <= 4 && stop >= 1 && stop <= 3;
            ASSERT_EQ(cserial::Translate(p, s), valid);
            if (!valid) continue;
            EXPECT_EQ(s.baud, rate);
            termios t{};
            // Setting every relevant flag first shows that SerialMakeTermios clears the bits it
            // does not want rather than only adding bits.
            t.c_cflag = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;  // all cleared first
            t.c_iflag = IXON | IXOFF | INPCK | PARMRK | ISTRIP;
            t.c_cc[VMIN] = 5;
            t.c_cc[VTIME] = 5;
            int result = platform::SerialMakeTermios(s, &t);
            // One and a half stop bits need 5 data bits, and SerialMakeTermios refuses any other
            // size with EINVAL.
            if (stop == 2 && word != 5) {
              EXPECT_EQ(result, EINVAL);
              continue;
            }
            ASSERT_EQ(result, 0);
            EXPECT_EQ(t.c_cflag & CSIZE, sizes[word - 5]);
            EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), parities[parity]);
            // One and a half stop bits and two stop bits both set CSTOPB.
            EXPECT_EQ((t.c_cflag & CSTOPB) != 0, stop != 1);
            EXPECT_EQ((t.c_iflag & IXOFF) != 0, (flow & 1) != 0);
            EXPECT_EQ((t.c_iflag & IXON) != 0, (flow & 2) != 0);
            EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, (flow & 4) != 0);
            // DTR is raised by F0 or F2 (mask 5), and RTS by F0 or F1 (mask 3).
            EXPECT_EQ(s.raise_dtr, (flow & 5) != 0);
            EXPECT_EQ(s.raise_rts, (flow & 3) != 0);
            // Input parity checking, marking and stripping are off, and the receiver is enabled
            // without modem control.
            EXPECT_EQ(t.c_iflag & (INPCK | PARMRK | ISTRIP), 0u);
            EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
            // With VMIN and VTIME at 0, a terminal read returns at once with whatever is there.
            EXPECT_EQ(t.c_cc[VMIN], 0);
            EXPECT_EQ(t.c_cc[VTIME], 0);
            platform::SerialSettings back;
            // Reading the termios back must give the same word length and parity.
            platform::SerialReadTermios(t, &back);
            EXPECT_EQ(back.data_bits, s.data_bits);
            EXPECT_EQ(back.parity, s.parity);
            // Two stop bits with 5 data bits are one and a half on the line.
            EXPECT_EQ(back.stop_bits, word == 5 && stop == 3 ? platform::SerialStopBits::OneAndHalf
                                                             : s.stop_bits);
          }
        }
      }
    }
  }
}

}  // namespace
