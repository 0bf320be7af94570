// Every call of the interface with arguments it cannot use: a handler outside the table, a port
// number outside 1..30, a null pointer. Each gets the code its header names, and nothing is
// touched before the check: no crash, no write outside the port table (the sanitizer build
// would stop at one).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fiscal/fiscal_link.h"
#include "fiscal/tests/link_test_util.h"

namespace {

using fiscal_test::Frame;
using fiscal_test::kStatusBody;
using fiscal_test::kStatusText;

// A call that cannot return a code (a void one) gives kNoResult.
constexpr int kNoResult = 1;

struct BadCall {
  const char* name;
  std::function<int(int)> call;  // with the handler or port number
  int expected;
};

void PrintTo(const BadCall& c, std::ostream* os) { *os << c.name; }

int Fetch(int h) {
  char buffer[fiscal::kAnswerBufferSize];
  return fiscal::UltimaRespuesta(h, buffer);
}

int Status(int h) {
  int16_t fiscal_status = 0, printer_status = 0;
  return fiscal::UltimoStatus(h, &fiscal_status, &printer_status);
}

// The three outputs are zeroed first, whatever the handler.
int PacketNumbers(int h) {
  int sent = 7, received = 7, command = 7;
  const int r = fiscal::ObtenerNumeroDePaquetes(h, &sent, &received, &command);
  return sent == 0 && received == 0 && command == 0 ? r : 100;
}

int Close(int h) {
  fiscal::CloseComFiscal(h);
  return kNoResult;
}

int AbortIt(int h) {
  fiscal::Abort(h);
  return kNoResult;
}

const std::vector<BadCall>& CallsWithAHandler() {
  static const std::vector<BadCall> calls = {
      {"MandaPaqueteFiscal", [](int h) { return fiscal::MandaPaqueteFiscal(h, "*"); }, -2},
      {"UltimaRespuesta", Fetch, -2},
      {"UltimoStatus", Status, -2},
      {"InitFiscal", fiscal::InitFiscal, -2},
      {"ObtenerNumeroDePaquetes", PacketNumbers, -2},
      {"SearchPrn", [](int h) { return static_cast<int>(fiscal::SearchPrn(h)); }, -2},
      {"CambiarVelocidad", [](int h) { return fiscal::CambiarVelocidad(h, 9600); }, -1},
      {"CheckAtomic", fiscal::CheckAtomic, -1},
      {"EndAtomic", fiscal::EndAtomic, -1},
      {"CloseComFiscal", Close, kNoResult},
      {"Abort", AbortIt, kNoResult},
  };
  return calls;
}

const std::vector<BadCall>& CallsWithAPort() {
  static const std::vector<BadCall> calls = {
      {"OpenComFiscal", [](int port) { return fiscal::OpenComFiscal(port, 0); }, -1},
      {"ReOpenComFiscal", fiscal::ReOpenComFiscal, -1},
  };
  return calls;
}

const std::vector<int> kBadHandlers = {INT_MIN, -2, -1, 30, 31, 40, 1000, INT_MAX};
// Port numbers: 1 to 30 are ports (COM1..COM30).
const std::vector<int> kBadPorts = {INT_MIN, -2, -1, 0, 31, 40, 1000, INT_MAX};

using Case = std::tuple<BadCall, int>;

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const int n = std::get<1>(info.param);
  return std::string(std::get<0>(info.param).name) + "_" + (n < 0 ? "minus" : "") +
         std::to_string(n < 0 ? -static_cast<long long>(n) : n);
}

class BadArgument : public ::testing::TestWithParam<Case> {};

TEST_P(BadArgument, GivesItsCodeAndTouchesNothing) {
  const auto& [call, argument] = GetParam();
  EXPECT_EQ(call.call(argument), call.expected);
}

INSTANTIATE_TEST_SUITE_P(Handler, BadArgument,
                         ::testing::Combine(::testing::ValuesIn(CallsWithAHandler()),
                                            ::testing::ValuesIn(kBadHandlers)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Port, BadArgument,
                         ::testing::Combine(::testing::ValuesIn(CallsWithAPort()),
                                            ::testing::ValuesIn(kBadPorts)),
                         CaseName);

// A record that is not open is a bad handler too: the search tries no rate on it.
TEST(SearchPrn, OnARecordNotOpenIsRefused) {
  int h = 0;
  while (h < fiscal::kPortCount && fiscal::Puertos[h].InUse) ++h;
  ASSERT_LT(h, fiscal::kPortCount);
  EXPECT_EQ(fiscal::SearchPrn(h), -2);
}

// A null pointer where the call writes or reads: -1 (the open of a host it cannot name: -13),
// on an open link with an answer, which stays as it was.
struct NullCase {
  const char* name;
  std::function<int(int)> call;
  int expected;
};

void PrintTo(const NullCase& c, std::ostream* os) { *os << c.name; }

std::vector<NullCase> NullCases() {
  auto numbers = [](int h, bool sent, bool received, bool command) {
    int s = 7, r = 7, c = 7;
    const int result = fiscal::ObtenerNumeroDePaquetes(
        h, sent ? &s : nullptr, received ? &r : nullptr, command ? &c : nullptr);
    // The outputs given are zeroed all the same.
    const bool zeroed = (!sent || s == 0) && (!received || r == 0) && (!command || c == 0);
    return zeroed ? result : 100;
  };
  auto status = [](int h, bool fiscal_word, bool printer_word) {
    int16_t f = 0, p = 0;
    return fiscal::UltimoStatus(h, fiscal_word ? &f : nullptr, printer_word ? &p : nullptr);
  };
  return {
      {"MandaPaqueteFiscalCommand", [](int h) { return fiscal::MandaPaqueteFiscal(h, nullptr); },
       -1},
      {"UltimaRespuestaBuffer", [](int h) { return fiscal::UltimaRespuesta(h, nullptr); }, -1},
      {"UltimoStatusFiscal", [=](int h) { return status(h, false, true); }, -1},
      {"UltimoStatusPrinter", [=](int h) { return status(h, true, false); }, -1},
      {"UltimoStatusBoth", [=](int h) { return status(h, false, false); }, -1},
      {"ObtenerNumeroDePaquetesSent", [=](int h) { return numbers(h, false, true, true); }, -1},
      {"ObtenerNumeroDePaquetesReceived", [=](int h) { return numbers(h, true, false, true); }, -1},
      {"ObtenerNumeroDePaquetesCommand", [=](int h) { return numbers(h, true, true, false); }, -1},
      {"ObtenerNumeroDePaquetesAll", [=](int h) { return numbers(h, false, false, false); }, -1},
      {"OpenTcpFiscalHost", [](int) { return fiscal::OpenTcpFiscal(nullptr, 9100, 100, 0); }, -13},
  };
}

class NullArgument : public fiscal_test::MemoryLink,
                     public ::testing::WithParamInterface<NullCase> {};

TEST_P(NullArgument, GivesItsCode) {
  replies_ = {[](uint8_t seq) { return Frame(seq, kStatusBody); }};
  ASSERT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  EXPECT_EQ(GetParam().call(handler_), GetParam().expected);
  EXPECT_EQ(Answer(), kStatusText);
}

std::string NullCaseName(const ::testing::TestParamInfo<NullCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Pointer, NullArgument, ::testing::ValuesIn(NullCases()), NullCaseName);

}  // namespace
