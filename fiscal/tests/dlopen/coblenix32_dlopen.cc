// Loads libcoblenix32.so by path with dlopen, as the window tools do, and runs exchanges with
// the simulated printer over a pseudo-terminal and over TCP through the loaded operations.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "fiscal/coblenix32.h"
#include "fiscal/fiscal_link.h"  // the C header must declare the very same functions
#include "testing/simprinter/simprinter.h"
#include "testing/support/iconv.h"
#include "testing/support/line_rate_texts.h"
#include "testing/support/scoped_env.h"

namespace {

// The header's names are the link's own codes.
static_assert(COBLENIX32_OK == fiscal::kOk);
static_assert(COBLENIX32_ERR_LINE == fiscal::kErrLine);
static_assert(COBLENIX32_ERR_HANDLER == fiscal::kErrHandler);
static_assert(COBLENIX32_ERR_BUSY == fiscal::kErrBusy);
static_assert(COBLENIX32_ERR_NO_ANSWER == fiscal::kErrRetries);
static_assert(COBLENIX32_ERR_PORT_IN_USE == fiscal::kErrRefused);
static_assert(COBLENIX32_ERR_NOTHING_SENT == fiscal::kErrNoPacket);
static_assert(COBLENIX32_ERR_NO_TEXT == fiscal::kErrNoText);
static_assert(COBLENIX32_ERR_ANSWER_A1 == fiscal::kErrAnswerA1);
static_assert(COBLENIX32_ERR_ABORTED == fiscal::kErrAborted);
static_assert(COBLENIX32_ERR_NO_FREE_HANDLER == fiscal::kErrNoFreeRecord);
static_assert(COBLENIX32_ERR_SOCKET == fiscal::kErrSocket);
static_assert(COBLENIX32_ERR_HOST_NOT_FOUND == fiscal::kErrHostNotFound);
static_assert(COBLENIX32_ERR_CONNECT == fiscal::kErrConnect);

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

// A link opened on a handler number that an earlier link had reads nothing of that link's: -7
// until its own first command, as on a handler never used; the closed link's reads give -2.
TEST_F(Coblenix32, ANewLinkReadsNothingOfTheLinkClosedBeforeIt) {
  std::string error;
  ASSERT_TRUE(printer_.StartPty(&error)) << error;
  testsupport::ScopedEnv com("FISCAL_COM1", printer_.SlavePath().c_str());
  OP(SetModoEpson)(1);
  char answer[fiscal::kAnswerBufferSize] = {};
  int16_t fiscal_status = 0, printer_status = 0;
  int h = OP(OpenComFiscal)(1, 0);
  ASSERT_EQ(h, 0);
  ASSERT_EQ(OP(MandaPaqueteFiscal)(h, "*"), COBLENIX32_OK);
  OP(CloseComFiscal)(h);
  EXPECT_EQ(OP(UltimaRespuesta)(h, answer), COBLENIX32_ERR_HANDLER);
  EXPECT_EQ(OP(UltimoStatus)(h, &fiscal_status, &printer_status), COBLENIX32_ERR_HANDLER);
  ASSERT_EQ(OP(OpenComFiscal)(1, 0), h);
  EXPECT_EQ(OP(UltimaRespuesta)(h, answer), COBLENIX32_ERR_NOTHING_SENT);
  EXPECT_EQ(OP(UltimoStatus)(h, &fiscal_status, &printer_status), COBLENIX32_ERR_NOTHING_SENT);
  EXPECT_EQ(OP(MandaPaqueteFiscal)(h, "*"), COBLENIX32_OK);
  EXPECT_EQ(OP(UltimaRespuesta)(h, answer), COBLENIX32_OK);
  OP(CloseComFiscal)(h);
}

// Unloading the library closes the links still open: the peer of a TCP link sees it end.
TEST_F(Coblenix32, UnloadingClosesTheOpenLinks) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  ASSERT_GE(OP(OpenTcpFiscal)("127.0.0.1", ntohs(a.sin_port), 2000, 0), 0);
  const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(dlclose(library_), 0);
  library_ = nullptr;
  pollfd ended{peer, POLLIN, 0};
  ASSERT_EQ(poll(&ended, 1, 60000), 1);  // a hang guard only
  char byte = 0;
  EXPECT_EQ(recv(peer, &byte, 1, 0), 0);
  close(peer);
  close(listener);
}

struct TextCase {
  int code;
  std::string text;  // code page 850
};

const TextCase kResultTexts[] = {
    {COBLENIX32_OK, "correcto"},
    {COBLENIX32_ERR_LINE,
     "falla del puerto o de la l\xA1nea, o un argumento no v\xA0lido (puerto, velocidad, "
     "comando, puntero o espera)"},
    {COBLENIX32_ERR_HANDLER, "enlace no v\xA0lido o no abierto, o un comando con STX o ETX"},
    {COBLENIX32_ERR_BUSY, "el enlace est\xA0 ocupado con otra llamada"},
    {COBLENIX32_ERR_NO_ANSWER,
     "el impresor no responde dentro de los reintentos y las esperas (apagado, sin cable, en "
     "otro modo del enlace o a otra velocidad)"},
    {COBLENIX32_ERR_PORT_IN_USE,
     "el puerto ya est\xA0 abierto o lo tiene otro programa, o el sistema lo niega"},
    {COBLENIX32_ERR_NOTHING_SENT,
     "a\xA3n no se mand\xA2 ning\xA3n comando por el enlace, o el puerto no est\xA0 abierto"},
    {COBLENIX32_ERR_NO_TEXT, "la \xA3ltima respuesta no tiene texto"},
    {COBLENIX32_ERR_ANSWER_A1, "la respuesta es del comando 0xA1 (modo normal)"},
    {COBLENIX32_ERR_ABORTED, "terminado por Abort"},
    {COBLENIX32_ERR_NO_FREE_HANDLER, "no queda enlace libre (hay 30 abiertos)"},
    {COBLENIX32_ERR_SOCKET, "no se pudo crear el socket TCP"},
    {COBLENIX32_ERR_HOST_NOT_FOUND, "no se encontr\xA2 la m\xA0quina"},
    {COBLENIX32_ERR_CONNECT,
     "no hay conexi\xA2n TCP (rechazada, sin respuesta o un puerto TCP no v\xA0lido)"},
    // A handler, a rate: successes.
    {3, "correcto"},
    {115200, "correcto"},
    {INT_MAX, "correcto"},
    // Values that no call gives.
    {-6, "resultado desconocido"},
    {-15, "resultado desconocido"},
    {-100, "resultado desconocido"},
    {INT_MIN, "resultado desconocido"},
};

// Each code's text, in code page 850 in the C locale and in UTF-8 in a UTF-8 one; the same
// storage at every call.
TEST_F(Coblenix32, TextOfEveryResult) {
  for (const char* locale : {"C", "C.UTF-8"}) {
    testsupport::ScopedEnv all("LC_ALL", locale);
    const bool utf8 = std::string(locale) == "C.UTF-8";
    for (const TextCase& c : kResultTexts) {
      const char* text = OP(TextoResultado)(c.code);
      ASSERT_NE(text, nullptr) << c.code;
      const std::string expected =
          utf8 ? testsupport::Iconv("CP850", "UTF-8", c.text).value_or("?") : c.text;
      EXPECT_EQ(text, expected) << c.code << " in " << locale;
      EXPECT_EQ(OP(TextoResultado)(c.code), text);
    }
  }
}

// Without a handler the library's messages reach the standard error in the locale's charset.
TEST_F(Coblenix32, MessagesWithoutAHandlerFollowTheLocale) {
  testsupport::ScopedEnv rate("FISCAL_BAUD1", "12345");
  const std::string refusal = testsupport::RateRefusal(1, "12345");
  for (const char* locale : {"C", "C.UTF-8"}) {
    testsupport::ScopedEnv all("LC_ALL", locale);
    testing::internal::CaptureStderr();
    EXPECT_EQ(OP(OpenComFiscal)(1, 0), -1);
    const std::string written = testing::internal::GetCapturedStderr();
    if (std::string(locale) == "C") {
      EXPECT_EQ(written, refusal);
    } else {
      EXPECT_EQ(written, testsupport::Iconv("CP850", "UTF-8", refusal).value_or("?"));
      EXPECT_NE(written.find("v\xC3\xA1lida"), std::string::npos) << written;
    }
  }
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
  testsupport::ScopedEnv locale("LC_ALL", "C.UTF-8");  // a handler hears code page 850 all the same
  setenv("FISCAL_BAUD1", "12345", 1);
  OP(SetMessageHandler)(Hear);
  EXPECT_EQ(OP(OpenComFiscal)(1, 0), -1);
  OP(SetMessageHandler)(nullptr);
  unsetenv("FISCAL_BAUD1");
  EXPECT_EQ(HeardLine + "\n", testsupport::RateRefusal(1, "12345"));
}

}  // namespace
