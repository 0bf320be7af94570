// The line rate of a serial link, against the simulated printer at a rate of its own: what
// FISCAL_BAUD1 sets, the search that "auto" runs before the first exchange, the hint a link at a
// set rate gives when it reaches nothing, and CambiarVelocidad and SearchPrn themselves. The
// waits for a printer that cannot answer take their time from a driven clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fiscal/fiscal_link.h"
#include "fiscal/line_rate.h"
#include "fiscal/port_table.h"
#include "fiscal/tests/link_test_util.h"
#include "platform/serial.h"
#include "testing/simprinter/line.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/driven_clock.h"
#include "testing/support/line_rate_texts.h"
#include "testing/support/scoped_env.h"

namespace {

using simprinter::Fault;
using simprinter::FaultRule;

const std::string kHint = testsupport::RateHint(1);

class LineRate : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(printer_.StartPty(&error)) << error;
    com_.Set(printer_.SlavePath().c_str());
    fiscal::SetModoEpson(1);
    fiscal::ProtocolMode(0);
  }
  void TearDown() override {
    if (handler_ >= 0) fiscal::CloseComFiscal(handler_);
  }

  void PrinterAt(long rate) {
    printer_.Update([rate](simprinter::PrinterState& s) { s.line_rate = rate; });
  }
  // Opens COM1 with one try of each kind, as the console tools check their connection.
  void Open() {
    handler_ = fiscal::OpenComFiscal(1, 0);
    ASSERT_EQ(handler_, 0);
    Retries(1, 1, 1);
  }
  static void Retries(int cmd, int snd, int rcv) {
    fiscal::SetCmdRetries(cmd);
    fiscal::SetSndRetries(snd);
    fiscal::SetRcvRetries(rcv);
  }
  // The rate the host's line is set to.
  long HostRate() const {
    return simprinter::TerminalRate(fiscal::Puertos[handler_].ComHandle.fd);
  }
  // The host's rate at each of the printer's losses, in order, as the printer logged them.
  std::vector<long> LostAt() const {
    const std::string prefix = "lost from the host: its line at ";
    std::vector<long> rates;
    for (const auto& e : printer_.Log()) {
      if (e.kind == simprinter::LogEntry::Kind::kNote && e.note.rfind(prefix, 0) == 0) {
        rates.push_back(std::atol(e.note.c_str() + prefix.size()));
      }
    }
    return rates;
  }
  // Every byte the printer took from the host.
  std::string BytesIn() const {
    std::string in;
    for (const auto& e : printer_.Log()) {
      if (e.kind == simprinter::LogEntry::Kind::kIn) in += e.data;
    }
    return in;
  }

  // The lines on the standard error are compared byte for byte, in code page 850.
  testsupport::ScopedEnv locale_{"LC_ALL", "C"};
  simprinter::SimPrinter printer_;
  testsupport::DrivenClock clock_{[this] { return printer_.Quiet(); }};
  testsupport::ScopedEnv com_{"FISCAL_COM1"};
  testsupport::ScopedEnv baud_{"FISCAL_BAUD1"};
  int handler_ = -1;
};

struct RefusedCase {
  const char* name;
  std::string value;
  std::string shown;  // in the refusal
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedRate : public LineRate, public ::testing::WithParamInterface<RefusedCase> {};

// A value that is no rate: named on the standard error with the rates, and the port is not even
// opened, so not a byte reaches the line. The value is shown on one line that nothing in it can
// end, move or colour, and at most 40 characters of it.
TEST_P(RefusedRate, IsRefusedBeforeTheOpen) {
  baud_.Set(GetParam().value.c_str());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(fiscal::OpenComFiscal(1, 0), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            testsupport::RateRefusal(1, GetParam().shown));
  EXPECT_EQ(fiscal::ReOpenComFiscal(1), -7);
  EXPECT_TRUE(printer_.Log().empty());
}

const std::string k40 = "1234567890123456789012345678901234567890";

INSTANTIATE_TEST_SUITE_P(
    Values, RefusedRate,
    ::testing::Values(RefusedCase{"NoRate", "12345", "12345"},
                      RefusedCase{"BlankAfterARate", "9600 ", "9600 "},
                      RefusedCase{"BlankAfterAuto", "auto ", "auto "},
                      RefusedCase{"LineFeed", "96\n00", "96\\n00"},
                      RefusedCase{"CarriageReturnAndTab", "\r9600\t", "\\r9600\\t"},
                      RefusedCase{"Escape", "\x1b[31m9600", "\\x1b[31m9600"},
                      RefusedCase{"BellAndDelete", "\a\x7f", "\\x07\\x7f"},
                      RefusedCase{"FortyCharacters", k40, k40},
                      RefusedCase{"FortyOne", k40 + "1", k40 + "..."},
                      RefusedCase{"AHundredKilobytes", std::string(100000, '9'),
                                  std::string(40, '9') + "..."},
                      // An escape that would pass the 40 characters is left out whole.
                      RefusedCase{"EscapeAtTheCut", k40.substr(0, 39) + "\n",
                                  k40.substr(0, 39) + "..."},
                      RefusedCase{"EscapeUpToTheCut", k40.substr(0, 38) + "\n",
                                  k40.substr(0, 38) + "\\n"}),
    [](const ::testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

class AnyCase : public LineRate, public ::testing::WithParamInterface<const char*> {};

// "auto" is taken however it is written.
TEST_P(AnyCase, AutoSearches) {
  PrinterAt(115200);
  baud_.Set(GetParam());
  ::testing::internal::CaptureStderr();
  Open();
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), testsupport::RateFound(115200, 1));
  EXPECT_EQ(HostRate(), 115200);
}

INSTANTIATE_TEST_SUITE_P(Spellings, AnyCase, ::testing::Values("auto", "AUTO", "Auto", "aUtO"));

// The order of the search: every rate a port may be given, once, 9600 first, then the others
// from the fastest down.
TEST(AutoRateOrder, HoldsEveryRateOnceTheUsualOneFirst) {
  const std::span<const long> order = fiscal::AutoRateOrder();
  std::vector<long> sorted(order.begin(), order.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, std::vector<long>(std::begin(platform::kSerialLineRates),
                                      std::end(platform::kSerialLineRates)));
  EXPECT_EQ(std::set<long>(order.begin(), order.end()).size(), order.size());
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), 9600);
  EXPECT_TRUE(std::is_sorted(order.begin() + 1, order.end(), std::greater<long>()));
}

class EveryRate : public LineRate, public ::testing::WithParamInterface<long> {};

// The line opens at the rate asked and reaches a printer at that rate, with nothing said.
TEST_P(EveryRate, ReachesAPrinterAtTheRateSet) {
  PrinterAt(GetParam());
  baud_.Set(std::to_string(GetParam()).c_str());
  ::testing::internal::CaptureStderr();
  Open();
  EXPECT_EQ(HostRate(), GetParam());
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(LostAt(), std::vector<long>{});
}

INSTANTIATE_TEST_SUITE_P(Rates, EveryRate,
                         ::testing::Values(1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200));

// No variable: the link runs at 9600. A printer at 115200 loses both status requests of the
// connection check, which fails as a silent printer's does: one line says so, one what to try.
TEST_F(LineRate, APrinterAtAnotherRateFailsAsASilentOneWithOneHint) {
  PrinterAt(115200);
  ::testing::internal::CaptureStderr();
  Open();
  EXPECT_EQ(HostRate(), 9600);
  EXPECT_EQ(fiscal::InitFiscal(handler_), -4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            testsupport::SilentPrinter(1, printer_.SlavePath()) + kHint);
  EXPECT_EQ(LostAt(), (std::vector<long>{9600, 9600}));
  EXPECT_EQ(printer_.Commands(), std::vector<std::string>{});
}

// Once the printer has answered, a later silence is no question of rates; nor is a first request
// of the connection check that a printer answers only the second time.
TEST_F(LineRate, NoHintOnceThePrinterAnswered) {
  printer_.AddFault(FaultRule(Fault::kSilence).OnCommand('*').From(2));
  ::testing::internal::CaptureStderr();
  Open();
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

class HeardCase : public LineRate, public ::testing::WithParamInterface<Fault> {};

// A printer that refuses every request as damaged (NAK), or whose answers begin and never end, is
// heard at this rate: the line says that its answers come damaged, never that it is silent, nor
// where to look for its rate.
TEST_P(HeardCase, IsNoSilentPrinter) {
  printer_.AddFault(FaultRule(GetParam()).OnCommand('*').Times(simprinter::kForever));
  ::testing::internal::CaptureStderr();
  Open();
  const int damaged = fiscal::DamagedAnswers(handler_);
  EXPECT_EQ(fiscal::InitFiscal(handler_), -4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), testsupport::kDamagedAnswers);
  EXPECT_EQ(fiscal::DamagedAnswers(handler_), damaged + 2);
  EXPECT_TRUE(fiscal::ToldUnanswered(handler_));
}

INSTANTIATE_TEST_SUITE_P(Answers, HeardCase,
                         ::testing::Values(Fault::kNakInsteadOfAnswer, Fault::kMissingEtx));

// A printer that says nothing is silent: the link says so, and that it told.
TEST_F(LineRate, ASilentPrinterIsToldOnce) {
  printer_.AddFault(FaultRule(Fault::kSilence).Times(simprinter::kForever));
  ::testing::internal::CaptureStderr();
  Open();
  EXPECT_FALSE(fiscal::ToldUnanswered(handler_));
  EXPECT_EQ(fiscal::InitFiscal(handler_), -4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            testsupport::SilentPrinter(1, printer_.SlavePath()) + kHint);
  EXPECT_EQ(fiscal::DamagedAnswers(handler_), 0);
  EXPECT_TRUE(fiscal::ToldUnanswered(handler_));
}

TEST_F(LineRate, NoHintWhenTheConnectionCheckIsAnsweredTheSecondTime) {
  printer_.AddFault(FaultRule(Fault::kSilence).OnCommand('*'));
  ::testing::internal::CaptureStderr();
  Open();
  EXPECT_EQ(fiscal::InitFiscal(handler_), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

struct SearchCase {
  long printer;
  std::vector<long> lost;  // the rates tried before the printer's, in the order tried
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.printer; }

class AutoRate : public LineRate, public ::testing::WithParamInterface<SearchCase> {};

// "auto": the first exchange is preceded by one status request at each rate, 9600 first, then
// from the fastest down, until one is answered; the link stays there and says so. The caller's
// retry counts are its own again afterwards.
TEST_P(AutoRate, FindsThePrinterBeforeTheFirstExchange) {
  PrinterAt(GetParam().printer);
  baud_.Set("auto");
  ::testing::internal::CaptureStderr();
  Open();
  EXPECT_EQ(HostRate(), 9600);
  Retries(3, 4, 5);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            testsupport::RateFound(GetParam().printer, 1));
  EXPECT_EQ(HostRate(), GetParam().printer);
  EXPECT_EQ(LostAt(), GetParam().lost);
  EXPECT_EQ(printer_.Commands(), (std::vector<std::string>{"*", "*"}));  // the search's, the caller's
  EXPECT_EQ(fiscal::SetCmdRetries(3), 3);
  EXPECT_EQ(fiscal::SetSndRetries(3), 4);
  EXPECT_EQ(fiscal::SetRcvRetries(3), 5);
  // Searched once: the next exchange goes straight out.
  printer_.ClearLog();
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  EXPECT_EQ(printer_.Commands(), std::vector<std::string>{"*"});
}

// At 1200 baud the search waits out seven rates of 2 s each: only status requests go out there.
INSTANTIATE_TEST_SUITE_P(Printers, AutoRate,
                         ::testing::Values(SearchCase{9600, {}}, SearchCase{115200, {9600}},
                                           SearchCase{1200, {9600, 115200, 57600, 38400, 19200,
                                                             4800, 2400}}));

// A printer at a rate the search does not try: one request at each rate, the line back at 9600,
// one line naming the rates tried, then the command as on a link with no rate asked, which gets
// no answer either.
TEST_F(LineRate, APrinterFoundAtNoRateLeavesTheLineAt9600) {
  PrinterAt(300);
  baud_.Set("auto");
  ::testing::internal::CaptureStderr();
  Open();
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            testsupport::NoRateAnswered(1) + testsupport::SilentPrinter(1, printer_.SlavePath()));
  EXPECT_EQ(HostRate(), 9600);
  EXPECT_EQ(LostAt(),
            (std::vector<long>{9600, 115200, 57600, 38400, 19200, 4800, 2400, 1200, 9600}));
}

struct A1Case {
  bool epson;
  int result;  // of the exchange after the search
};

void PrintTo(const A1Case& c, std::ostream* os) { *os << (c.epson ? "Epson" : "Normal"); }

class AutoRateA1 : public LineRate, public ::testing::WithParamInterface<A1Case> {};

// An answer of command 0xA1, which normal mode reports as -9, is an answer all the same: the
// search stops at its rate, in both modes.
TEST_P(AutoRateA1, StopsAtAnAnswerOfCommandA1) {
  printer_.SetMode(GetParam().epson ? simprinter::Mode::kEpson : simprinter::Mode::kNormal);
  printer_.AddFault(FaultRule(Fault::kCommandByteA1).OnCommand('*').Times(simprinter::kForever));
  PrinterAt(115200);
  baud_.Set("auto");
  ::testing::internal::CaptureStderr();
  Open();
  fiscal::SetModoEpson(GetParam().epson);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), GetParam().result);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), testsupport::RateFound(115200, 1));
  EXPECT_EQ(HostRate(), 115200);
  EXPECT_EQ(LostAt(), std::vector<long>{9600});
  EXPECT_EQ(printer_.Commands(), (std::vector<std::string>{"*", "*"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, AutoRateA1, ::testing::Values(A1Case{true, 0}, A1Case{false, -9}));

// A printer at the link's rate whose answers all come damaged is there: the link says so in the
// place of the hint to look for another rate, once.
TEST_F(LineRate, DamagedAnswersAreNoQuestionOfRates) {
  printer_.AddFault(
      FaultRule(Fault::kDamagedByte).OnCommand('*').Value(5).Times(simprinter::kForever));
  ::testing::internal::CaptureStderr();
  Open();
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), testsupport::kDamagedAnswers);
  EXPECT_EQ(fiscal::DamagedAnswers(handler_), 2);
  EXPECT_EQ(fiscal::DamagedAnswers(-1), 0);
  EXPECT_EQ(fiscal::DamagedAnswers(fiscal::kPortCount), 0);
}

// Damaged answers count from the open: a new open of the port starts again from none.
TEST_F(LineRate, DamagedAnswersCountFromTheOpen) {
  printer_.AddFault(FaultRule(Fault::kDamagedByte).OnCommand('*'));
  ::testing::internal::CaptureStderr();
  Open();
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), testsupport::kDamagedAnswers);
  EXPECT_EQ(fiscal::DamagedAnswers(handler_), 1);
  fiscal::CloseComFiscal(handler_);
  Open();
  EXPECT_EQ(fiscal::DamagedAnswers(handler_), 0);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
}

// A search that finds no printer: eight status requests of one try each, then the command as on
// any link, which fails as a silent printer's does; the search says which rates it tried, and
// there is no hint (the search has tried every rate already). An in-memory line answers nothing
// at once, so the eight time-outs cost nothing here.
class SearchOverMemory : public fiscal_test::MemoryLink {
 protected:
  testsupport::ScopedEnv locale_{"LC_ALL", "C"};  // the lines compared are code page 850
};

TEST_F(SearchOverMemory, APrinterFoundAtNoRateIsTheUsualFailure) {
  testsupport::ScopedEnv baud("FISCAL_BAUD1", "auto");
  fiscal::ArmLineRate(handler_, true);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), testsupport::NoRateAnswered(1));
  // 8 requests of the search, then the command's 3 passes.
  EXPECT_EQ(fiscal_test::Split(line_.written()).frames.size(), 11u);
}

// An Abort during the search ends it, and the exchange that it came before, as aborted: the
// search's next request would otherwise clear it. The user who stopped it is told nothing more.
TEST_F(SearchOverMemory, AnAbortEndsTheSearchAndTheExchange) {
  fiscal::ArmLineRate(handler_, true);
  line_.responder = [this](fiscal::MemoryLine&, std::string_view) { fiscal::Abort(handler_); };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -10);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(fiscal_test::Split(line_.written()).frames.size(), 1u);
}

// A record opened over another transport searches nothing and gives no hint.
TEST_F(SearchOverMemory, OtherTransportsHaveNoRate) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(fiscal_test::Split(line_.written()).frames.size(), 3u);
}

// SearchPrn keeps its own order, from 1200 up, and the caller's retry counts; its silent rates
// give no hint.
TEST_F(LineRate, SearchPrnFindsTheRateFromTheSlowestUp) {
  PrinterAt(2400);
  ::testing::internal::CaptureStderr();
  Open();
  Retries(3, 4, 5);
  EXPECT_EQ(fiscal::SearchPrn(handler_), 2400);
  EXPECT_EQ(HostRate(), 2400);
  EXPECT_EQ(LostAt(), std::vector<long>{1200});
  EXPECT_EQ(fiscal::SetCmdRetries(1), 3);
  EXPECT_EQ(fiscal::SetSndRetries(1), 4);
  EXPECT_EQ(fiscal::SetRcvRetries(1), 5);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// In normal mode a printer that answers with command 0xA1 is found all the same.
TEST_F(LineRate, SearchPrnStopsAtAnAnswerOfCommandA1) {
  printer_.SetMode(simprinter::Mode::kNormal);
  printer_.AddFault(FaultRule(Fault::kCommandByteA1).OnCommand('*').Times(simprinter::kForever));
  PrinterAt(2400);
  Open();
  fiscal::SetModoEpson(0);
  EXPECT_EQ(fiscal::SearchPrn(handler_), 2400);
  EXPECT_EQ(HostRate(), 2400);
  EXPECT_EQ(LostAt(), std::vector<long>{1200});
}

// CambiarVelocidad moves the host's line: to the printer's rate it is answered, away from it
// the printer loses the request.
TEST_F(LineRate, CambiarVelocidadMovesTheLine) {
  PrinterAt(38400);
  ::testing::internal::CaptureStderr();
  Open();
  EXPECT_EQ(fiscal::CambiarVelocidad(handler_, 38400), 0);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  EXPECT_EQ(fiscal::CambiarVelocidad(handler_, 9600), 0);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);
  EXPECT_EQ(LostAt(), std::vector<long>{9600});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
