// Loads libcoblenix32.so by path with dlopen, as the window tools do, and runs exchanges with
// the simulated printer over a pseudo-terminal and over TCP through the loaded operations.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fiscal/coblenix32.h"
#include "fiscal/fiscal_link.h"  // the C header must declare the very same functions
#include "testing/simprinter/simprinter.h"
#include "testing/support/line_rate_texts.h"

namespace {

class Coblenix32 : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = dlopen(COBLENIX32_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (library_ != nullptr) dlclose(library_);
  }
  template <typename F>
  F* Op(const char* name) {
    void* fn = dlsym(library_, name);
    EXPECT_NE(fn, nullptr) << name;
    return reinterpret_cast<F*>(fn);
  }
#define OP(name) Op<decltype(::name)>(#name)

  // Status request and answer through the loaded library on an open handler.
  void Exchange(int h) {
    ASSERT_GE(h, 0);
    EXPECT_EQ(OP(MandaPaqueteFiscal)(h, "*"), 0);
    char answer[fiscal::kAnswerBufferSize] = {};
    EXPECT_EQ(OP(UltimaRespuesta)(h, answer), 0);
    EXPECT_EQ(std::string(answer).substr(0, 9), "0000\x1C" "0000");
    OP(CloseComFiscal)(h);
  }

  void* library_ = nullptr;
  simprinter::SimPrinter printer_;
};

TEST_F(Coblenix32, ExchangeOverAPseudoTerminal) {
  std::string error;
  ASSERT_TRUE(printer_.StartPty(&error)) << error;
  setenv("FISCAL_COM1", printer_.SlavePath().c_str(), 1);
  EXPECT_EQ(OP(VersionDLLFiscal)(), 422);
  EXPECT_EQ(OP(SetModoEpson)(1), 0);
  Exchange(OP(OpenComFiscal)(1, 0));
  unsetenv("FISCAL_COM1");
}

TEST_F(Coblenix32, ExchangeOverTcp) {
  std::string error;
  ASSERT_TRUE(printer_.StartTcp(0, &error)) << error;
  OP(SetModoEpson)(1);
  Exchange(OP(OpenTcpFiscal)("127.0.0.1", printer_.TcpPort(), 2000, 0));
}

// Every byte the printer received from the host, in order.
std::string BytesIn(const simprinter::SimPrinter& printer) {
  std::string in;
  for (const simprinter::LogEntry& e : printer.Log()) {
    if (e.kind == simprinter::LogEntry::Kind::kIn) in += e.data;
  }
  return in;
}

TEST_F(Coblenix32, ACommandHoldingStxOrEtxSendsNothing) {
  std::string error;
  ASSERT_TRUE(printer_.StartPty(&error)) << error;
  setenv("FISCAL_COM1", printer_.SlavePath().c_str(), 1);
  OP(SetModoEpson)(1);
  int h = OP(OpenComFiscal)(1, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(OP(MandaPaqueteFiscal)(h, "\x02*"), -2);
  EXPECT_EQ(OP(MandaPaqueteFiscal)(h, "I\x1C" "AB\x03" "CD"), -2);
  EXPECT_EQ(BytesIn(printer_), "");
  // The next command carries the first number after the open.
  EXPECT_EQ(OP(MandaPaqueteFiscal)(h, "*"), 0);
  EXPECT_EQ(BytesIn(printer_), std::string("\x02\x22\x2A\x03" "0051"));
  OP(CloseComFiscal)(h);
  unsetenv("FISCAL_COM1");
}

// The window tools' commands hold Windows-1252 letters, never a control byte: they reach the
// printer byte for byte.
TEST_F(Coblenix32, WindowToolTextsReachThePrinterUnchanged) {
  std::string error;
  ASSERT_TRUE(printer_.StartPty(&error)) << error;
  setenv("FISCAL_COM1", printer_.SlavePath().c_str(), 1);
  OP(SetModoEpson)(1);
  std::string letters;
  for (int c = 0x80; c <= 0xFF; ++c) {
    const bool undefined = c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
    if (!undefined) letters += static_cast<char>(c);
  }
  const std::string commands[] = {
      "\xB0\x1C" "Raz\xF3n \xD1" "and\xFA S.A.\x1C\x1C" "Calle 1\x1C" + letters.substr(0, 30) +
          "\x1C" "07\x1C" "REG1\x1C" + letters.substr(30, 46) + "\x1C" + letters.substr(76) +
          "\x1C\x1C" "9-9\x1C" "01\x1C" "1A2B",
      "\x9E" "5.0\x1C" "7.0\x1C" "10.0\x1C" "15.0\x1C" "1A2B",
  };
  for (const std::string& command : commands) {
    int h = OP(OpenComFiscal)(1, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(OP(MandaPaqueteFiscal)(h, command.c_str()), 0);
    OP(CloseComFiscal)(h);
    EXPECT_EQ(printer_.Commands().back(), command);
  }
  EXPECT_EQ(printer_.FramesEndedEarly(), 0);
  unsetenv("FISCAL_COM1");
}

TEST_F(Coblenix32, OnlyTheInterfaceIsVisible) {
  EXPECT_NE(dlsym(library_, "SetIdleHook"), nullptr);
  EXPECT_EQ(dlsym(library_, "FISdebug"), nullptr);
  EXPECT_EQ(dlsym(library_, "_ZN6fiscal7FISdebugEiPKcz"), nullptr);
}

}  // namespace

namespace {

std::string HeardLine;
void Hear(const char* line) { HeardLine = line; }

TEST_F(Coblenix32, TheLibrarysMessagesGoToTheHandlerSet) {
  setenv("FISCAL_BAUD1", "12345", 1);
  OP(SetMessageHandler)(Hear);
  EXPECT_EQ(OP(OpenComFiscal)(1, 0), -1);
  OP(SetMessageHandler)(nullptr);
  unsetenv("FISCAL_BAUD1");
  EXPECT_EQ(HeardLine + "\n", testsupport::RateRefusal(1, "12345"));
}

}  // namespace
