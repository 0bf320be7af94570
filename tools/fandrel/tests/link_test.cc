// fandrel's link to the printer: the line rate, answers damaged on the way, a port without a
// printer.
#include <gtest/gtest.h>

#include <set>

#include <ostream>
#include <string>
#include <vector>

#include "host/tests/printer_fields.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/line_rate_texts.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "tools/fandrel/tests/fandrel_run.h"

namespace {

using namespace fandreltest;

class FandrelRateTest : public FandrelTest {
 protected:
  void SetUp() override {
    FandrelTest::SetUp();
    sim_.Update([](simprinter::PrinterState& s) { s.line_rate = 115200; });
  }
  void ExpectTheWholeTape(const Outcome& r) {
    EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
    EXPECT_EQ(ReadAll("audit.dat").substr(11667), Data(1, 7));
    EXPECT_EQ(ReadAll("key.asc"), sim_.State().audit.public_key_pem);
  }
  testsupport::ScopedEnv baud_{"FISCAL_BAUD4"};
};

TEST_F(FandrelRateTest, DownloadsAtTheRateSet) {
  baud_.Set("115200");
  ExpectTheWholeTape(Fandrel("4 z 1 9999"));
  EXPECT_EQ(ReadAll("stderr.txt"), "");
}

TEST_F(FandrelRateTest, AutoFindsThePrinterAndSaysWhere) {
  baud_.Set("auto");
  ExpectTheWholeTape(Fandrel("4 z 1 9999"));
  EXPECT_EQ(ReadAll("stderr.txt"), testsupport::RateFound(115200, 4));
}

// No variable: the line is at 9600 and the printer hears nothing. The run fails as with a silent
// printer, writes nothing, and says what to try.
TEST_F(FandrelRateTest, APrinterAtAnotherRateIsTheUsualFailure) {
  Outcome r = Fandrel("4 z 1 9999");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kProgram + ": Error de ejecucion en comando (El controlador fiscal no responde\n"
                              "Function: HostInterface::HostInterface(unsigned int))\n");
  EXPECT_EQ(ReadAll("stderr.txt"),
            testsupport::SilentPrinter(4, sim_.SlavePath()) + testsupport::RateHint(4));
  EXPECT_EQ(Entries(), std::set<std::string>{"stderr.txt"});
  EXPECT_EQ(sim_.Commands(), std::vector<std::string>{});
}

// A value that is no rate: the port is not opened, so not a byte goes out.
TEST_F(FandrelRateTest, AValueThatIsNoRateOpensNothing) {
  baud_.Set("12345");
  Outcome r = Fandrel("4 z 1 9999");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kProgram + ": Error de ejecucion en comando (Error abriendo puerto\n"
                              "Function: HostInterface::HostInterface(unsigned int))\n");
  EXPECT_EQ(ReadAll("stderr.txt"), testsupport::RateRefusal(4, "12345"));
  EXPECT_EQ(Entries(), std::set<std::string>{"stderr.txt"});
  EXPECT_TRUE(sim_.Log().empty());
}

// "auto" with a printer at a rate it does not try (300 baud): one line names the rates tried, and
// the line is back at 9600 for the connection check, which the printer does not hear either: the
// port opened, the printer does not answer.
TEST_F(FandrelRateTest, ASearchThatFindsNoRateSaysSoAndGoesBackTo9600) {
  testsupport::ScopedEnv locale("LC_ALL", "C");
  sim_.Update([](simprinter::PrinterState& s) { s.line_rate = 300; });
  baud_.Set("auto");
  Outcome r = Fandrel("4 z 1 9999");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kProgram + ": Error de ejecucion en comando (El controlador fiscal no responde\n"
                              "Function: HostInterface::HostInterface(unsigned int))\n");
  EXPECT_EQ(ReadAll("stderr.txt"),
            testsupport::NoRateAnswered(4) + testsupport::SilentPrinter(4, sim_.SlavePath()));
  // The host's rate at each request the printer lost: the search's, then the check's two, each
  // tried three times.
  const std::string prefix = "lost from the host: its line at ";
  std::vector<std::string> rates;
  for (const simprinter::LogEntry& e : sim_.Log()) {
    if (e.kind == simprinter::LogEntry::Kind::kNote && e.note.rfind(prefix, 0) == 0) {
      const size_t end = e.note.find(' ', prefix.size());
      rates.push_back(e.note.substr(prefix.size(), end - prefix.size()));
    }
  }
  EXPECT_EQ(rates, (std::vector<std::string>{"9600", "115200", "57600", "38400", "19200", "4800",
                                             "2400", "1200", "9600", "9600", "9600", "9600",
                                             "9600", "9600"}));
  EXPECT_EQ(Entries(), std::set<std::string>{"stderr.txt"});
}

struct DamagedCase {
  const char* name;
  simprinter::FaultRule damage;  // of the status answers
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class FandrelDamagedTest : public FandrelTest, public ::testing::WithParamInterface<DamagedCase> {};

// The connection check tries as every command does: a damaged answer gets its NAK and the resend
// is read, a request the printer refuses (NAK) or whose answer never ends is sent again. The
// download then runs as on a clean line.
TEST_P(FandrelDamagedTest, TheConnectionCheckReadsTheResend) {
  sim_.AddFault(GetParam().damage);
  Outcome r = Fandrel("4 z 1 9999");
  EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(ReadAll("audit.dat").substr(11667), Data(1, 7));
  EXPECT_EQ(ReadAll("stderr.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(Answers, FandrelDamagedTest,
                         ::testing::Values(
                             DamagedCase{"First", printertest::DamagedStatusAnswer(1)},
                             DamagedCase{"Second", printertest::DamagedStatusAnswer(2)},
                             DamagedCase{"AndItsResend", printertest::DamagedStatusAnswer(2).Value(1)},
                             DamagedCase{"NakToTheFirstAndSecond",
                                         simprinter::FaultRule(simprinter::Fault::kNakInsteadOfAnswer)
                                             .OnCommand('*')
                                             .Times(2)},
                             DamagedCase{"AnAnswerWithoutItsEnd",
                                         simprinter::FaultRule(simprinter::Fault::kMissingEtx)
                                             .OnCommand('*')
                                             .From(2)}),
                         [](const ::testing::TestParamInfo<DamagedCase>& p) {
                           return std::string(p.param.name);
                         });

// Answers that come damaged even when resent fail the run as damaged, not silent, with no hint
// about the rate.
TEST_F(FandrelTest, AnswersDamagedAgainAreSaidToBe) {
  testsupport::ScopedEnv locale("LC_ALL", "C");
  sim_.AddFault(printertest::DamagedStatusAnswers());
  Outcome r = Fandrel("4 z 1 9999");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kProgram +
                       ": Error de ejecucion en comando (El controlador fiscal responde con datos "
                       "da\xA4" "ados\nFunction: HostInterface::HostInterface(unsigned int))\n");
  EXPECT_EQ(ReadAll("stderr.txt"), testsupport::kDamagedAnswers);
  EXPECT_EQ(Entries(), std::set<std::string>{"stderr.txt"});
}

TEST(FandrelNoPrinterTest, PortWithoutPrinter) {
  testsupport::ScratchDir dir;
  printertest::PortVariable port(9);
  port.Point("/nonexistent/tty");
  Outcome r = Fandrel("9 z 1 1");
  EXPECT_EQ(r.status, 2) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(r.out, kProgram + ": Error de ejecucion en comando (Error abriendo puerto\n"
                              "Function: HostInterface::HostInterface(unsigned int))\n");
  EXPECT_EQ(Entries(), std::set<std::string>{"stderr.txt"});
}

}  // namespace
