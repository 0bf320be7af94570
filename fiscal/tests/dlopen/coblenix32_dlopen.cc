// Loads libcoblenix32.so by path with dlopen, as the window tools do, and runs exchanges with
// the simulated printer over a pseudo-terminal and over TCP through the loaded operations.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fiscal/coblenix32.h"
#include "fiscal/fiscal_link.h"  // the C header must declare the very same functions
#include "testing/simprinter/simprinter.h"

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

TEST_F(Coblenix32, OnlyTheInterfaceIsVisible) {
  EXPECT_NE(dlsym(library_, "SetIdleHook"), nullptr);
  EXPECT_EQ(dlsym(library_, "FISdebug"), nullptr);
  EXPECT_EQ(dlsym(library_, "_ZN6fiscal7FISdebugEiPKcz"), nullptr);
}

}  // namespace
