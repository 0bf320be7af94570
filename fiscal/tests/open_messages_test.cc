// What a serial link tells its user through the message sink: why the device did not open, and,
// for a port that opened, that the printer does not answer.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fiscal/exchange.h"
#include "fiscal/fiscal_link.h"
#include "fiscal/line_rate.h"
#include "fiscal/tests/link_test_util.h"
#include "platform/serial_failure.h"
#include "testing/support/line_rate_texts.h"
#include "testing/support/pseudo_terminal.h"
#include "testing/support/scoped_env.h"
#include "testing/support/scratch_dir.h"

namespace {

std::vector<std::string> Heard;
void Hear(const char* line) { Heard.emplace_back(line); }

// Keeps what the link says for the test.
class Listening {
 public:
  Listening() {
    Heard.clear();
    fiscal::SetMessageHandler(Hear);
  }
  ~Listening() { fiscal::SetMessageHandler(nullptr); }
};

class OpenFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dev_);
    platform::SetDeviceFolderForTesting(dev_.c_str());
  }
  void TearDown() override { platform::SetDeviceFolderForTesting(nullptr); }

  testsupport::ScratchDir scratch_;
  std::string dev_ = (scratch_.path() / "dev").string();
  testsupport::ScopedEnv com_{"FISCAL_COM7"};
  Listening listening_;
};

TEST_F(OpenFailure, AMissingDeviceSaysSoAndThatNoAdapterIsThere) {
  const std::string path = (scratch_.path() / "ttyUSB0").string();
  com_.Set(path.c_str());
  EXPECT_EQ(fiscal::OpenComFiscal(7, 0), -1);
  EXPECT_EQ(Heard, (std::vector<std::string>{
                       "No se puede abrir el puerto 7 (" + path + ", de FISCAL_COM7): No such file or directory",
                       "No hay ning\xA3n adaptador serie USB conectado (" + dev_ + "/serial/by-id/*, " +
                           dev_ + "/ttyUSB*, " + dev_ + "/ttyACM*)"}));
}

TEST_F(OpenFailure, AFileThatIsNoTerminalIsNoSerialPort) {
  std::ofstream("plain.txt") << "not a terminal";
  com_.Set("plain.txt");
  EXPECT_EQ(fiscal::OpenComFiscal(7, 0), -1);
  EXPECT_EQ(Heard, std::vector<std::string>{"No se puede abrir el puerto 7 (plain.txt, de FISCAL_COM7): no es un puerto serie"});
}

TEST_F(OpenFailure, ADeviceAnotherProgramHoldsIsInUse) {
  testsupport::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const std::string& path = pty.path();
  const int other = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  com_.Set(path.c_str());
  EXPECT_EQ(fiscal::OpenComFiscal(7, 0), -5);
  close(other);
  EXPECT_EQ(Heard, (std::vector<std::string>{
                       "No se puede abrir el puerto 7 (" + path + ", de FISCAL_COM7): Device or resource busy",
                       path + " est\xA0 en uso por otro programa"}));
}

// A port opened and nothing answers its first exchanges: over an in-memory line that answers
// nothing at once, armed as the serial open arms a link.
std::string WithoutLineFeed(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

class SilentPrinter : public fiscal_test::MemoryLink {
 protected:
  void SetUp() override {
    MemoryLink::SetUp();
    port_ = handler_ + 1;
    com_ = std::make_unique<testsupport::ScopedEnv>("FISCAL_COM" + std::to_string(port_), "/dev/ttyUSB0");
    fiscal::ArmSilenceLine(handler_);
  }
  std::string SilenceLine() const {
    return "El puerto " + std::to_string(port_) +
           " (/dev/ttyUSB0, de FISCAL_COM" + std::to_string(port_) + ") se abri\xA2, pero el impresor no responde: revise que est\x82 "
           "encendido, el cable y la velocidad";
  }

  int port_ = 0;
  std::unique_ptr<testsupport::ScopedEnv> com_;
  Listening listening_;
};

// At a set rate the hint to search for another follows, once for the link.
TEST_F(SilentPrinter, IsSaidOnceWithTheHintAtASetRate) {
  fiscal::ArmLineRate(handler_, false);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);
  EXPECT_EQ(Heard, (std::vector<std::string>{
                       SilenceLine(),
                       WithoutLineFeed(testsupport::RateHint(port_))}));
}

// The search's own silent rates are not the printer's silence: it is said once, after them.
TEST_F(SilentPrinter, IsSaidAfterASearchThatFoundNoRate) {
  fiscal::ArmLineRate(handler_, true);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);
  ASSERT_FALSE(Heard.empty());
  EXPECT_EQ(Heard.back(), SilenceLine());
  EXPECT_EQ(std::count(Heard.begin(), Heard.end(), SilenceLine()), 1);
}

// A printer that answers once has been reached: no later silence is said, nor one of an
// exchange that asks for no hint (the connection check's first request).
TEST_F(SilentPrinter, IsNotSaidOnceThePrinterAnswered) {
  replies_ = {[](uint8_t seq) { return fiscal_test::Frame(seq, fiscal_test::kStatusBody); }};
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);
  EXPECT_EQ(Heard, std::vector<std::string>{});
}

TEST_F(SilentPrinter, IsNotSaidForARequestThatAsksForNoHint) {
  EXPECT_EQ(fiscal::SendCommand(handler_, "*", false), -4);
  EXPECT_EQ(Heard, std::vector<std::string>{});
}

}  // namespace
