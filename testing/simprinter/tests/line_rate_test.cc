// The printer's line rate: bytes cross the pseudo-terminal only while the host has set it to the
// printer's rate, both ways, directly and through the paced relay.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/simprinter/control.h"
#include "testing/simprinter/line.h"
#include "testing/simprinter/paced_relay.h"
#include "testing/simprinter/simprinter.h"
#include "testing/simprinter/tests/host_client.h"
#include "testing/support/started_program.h"

namespace simprinter {
namespace {

using testing::HostClient;

// How long a test listens for an answer that must not come; the printer answers within
// milliseconds.
constexpr int kQuietMs = 500;

// Notes of bytes lost, in order.
std::vector<std::string> Losses(const SimPrinter& printer) {
  std::vector<std::string> notes;
  for (const LogEntry& e : printer.Log()) {
    if (e.kind == LogEntry::Kind::kNote && e.note.rfind("lost ", 0) == 0) notes.push_back(e.note);
  }
  return notes;
}

bool Answered(const std::string& bytes) { return bytes.size() > 2 && bytes[0] == kStx; }

class LineRateTest : public ::testing::Test {
 protected:
  void Start(long rate) {
    printer_.Update([rate](PrinterState& s) { s.line_rate = rate; });
    std::string error;
    ASSERT_TRUE(printer_.StartPty(&error)) << error;
  }
  SimPrinter printer_;
};

// A peer that opens the line as it finds it is at the printer's rate.
TEST_F(LineRateTest, TheLineStartsAtThePrinterRate) {
  Start(115200);
  HostClient host(printer_.SlavePath());
  EXPECT_EQ(TerminalRate(host.fd()), 115200);
  EXPECT_TRUE(Answered(host.Exchange(0x22, "*")));
  EXPECT_EQ(Losses(printer_), std::vector<std::string>{});
}

TEST_F(LineRateTest, ACommandAtAnotherRateIsLost) {
  Start(9600);
  HostClient host(printer_.SlavePath());
  ASSERT_TRUE(SetTerminalRate(host.fd(), 19200));
  host.Send(0x22, "*");
  EXPECT_EQ(host.Read(kQuietMs), "");
  EXPECT_EQ(printer_.Commands(), std::vector<std::string>{});
  EXPECT_EQ(Losses(printer_), std::vector<std::string>{
                                  "lost from the host: its line at 19200 baud, the printer's at 9600"});
  ASSERT_TRUE(SetTerminalRate(host.fd(), 9600));
  EXPECT_TRUE(Answered(host.Exchange(0x24, "*")));
}

// The host moves its line while the printer works: the answer goes out at the printer's rate
// and never arrives.
TEST_F(LineRateTest, AnAnswerAtAnotherRateIsLost) {
  Start(9600);
  printer_.AddFault(FaultRule(Fault::kHeldAnswer).OnCommand('*'));
  HostClient host(printer_.SlavePath());
  host.Send(0x22, "*");
  // Once the printer has the command, the host changes its rate; then the answer goes out.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !printer_.Commands().empty(); }));
  ASSERT_TRUE(SetTerminalRate(host.fd(), 38400));
  printer_.ReleaseHeldAnswer();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !Losses(printer_).empty(); }));
  EXPECT_EQ(host.Read(0), "");
  EXPECT_EQ(printer_.Commands(), std::vector<std::string>{"*"});
  EXPECT_EQ(Losses(printer_), std::vector<std::string>{
                                  "lost to the host: its line at 38400 baud, the printer's at 9600"});
}

// The paced relay paces at the printer's rate and hands the host's rate on to the printer.
TEST_F(LineRateTest, TheRelayCarriesTheHostRate) {
  Start(115200);
  PacedRelay relay(printer_);
  EXPECT_DOUBLE_EQ(relay.WireSeconds(11520), 1.0);
  HostClient host(relay.Path());
  ASSERT_TRUE(SetTerminalRate(host.fd(), 115200));
  EXPECT_TRUE(Answered(host.Exchange(0x22, "*")));
  ASSERT_TRUE(SetTerminalRate(host.fd(), 9600));
  host.Send(0x24, "*");
  EXPECT_EQ(host.Read(kQuietMs), "");
  EXPECT_EQ(Losses(printer_), std::vector<std::string>{
                                  "lost from the host: its line at 9600 baud, the printer's at 115200"});
}

TEST(LineRateControl, SetsAndShowsTheRate) {
  SimPrinter printer;
  EXPECT_EQ(printer.State().line_rate, 9600);
  EXPECT_EQ(Control(printer, "set baud 115200"), "ok");
  EXPECT_EQ(printer.State().line_rate, 115200);
  EXPECT_NE(Control(printer, "dump").find("\nbaud 115200"), std::string::npos);
  for (const char* line : {"set baud 0", "set baud fast", "set baud -9600"}) {
    EXPECT_EQ(Control(printer, line).rfind("error: ", 0), 0u) << line;
  }
}

}  // namespace
}  // namespace simprinter
