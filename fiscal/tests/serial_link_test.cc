// The fiscal link end to end: the serial transport over a pseudo-terminal to the simulated
// printer.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fiscal/fiscal_link.h"
#include "fiscal/port_table.h"
#include "testing/simprinter/simprinter.h"

namespace {

using simprinter::Fault;
using simprinter::FaultRule;

constexpr int kPort = 1;

class SerialLink : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(printer_.StartPty(&error)) << error;
    setenv("FISCAL_COM1", printer_.SlavePath().c_str(), 1);
    fiscal::SetModoEpson(1);
    fiscal::ProtocolMode(0);
  }
  void TearDown() override {
    if (handler_ >= 0) fiscal::CloseComFiscal(handler_);
    fiscal::SetIdleHook(nullptr);
    unsetenv("FISCAL_COM1");
  }
  void Open() {
    handler_ = fiscal::OpenComFiscal(kPort, 0);
    ASSERT_EQ(handler_, kPort - 1);
    fiscal::SetCmdRetries(3);
    fiscal::SetSndRetries(3);
    fiscal::SetRcvRetries(3);
  }
  // Every byte the printer received from the host, in order.
  std::string BytesIn() {
    std::string in;
    for (const auto& e : printer_.Log()) {
      if (e.kind == simprinter::LogEntry::Kind::kIn) in += e.data;
    }
    return in;
  }
  std::string Answer() {
    char buffer[fiscal::kAnswerBufferSize];
    int r = fiscal::UltimaRespuesta(handler_, buffer);
    return r == 0 ? std::string(buffer) : "result " + std::to_string(r);
  }

  simprinter::SimPrinter printer_;
  int handler_ = -1;
};

struct PtyCase {
  std::string name;
  bool epson;
  std::vector<FaultRule> faults;
  int expected;
  int host_naks = 0;  // answers the host refused
  int cmd_retries = 3;
};

void PrintTo(const PtyCase& c, std::ostream* os) { *os << c.name; }

FaultRule On(Fault f) { return FaultRule(f).OnCommand('*'); }

std::vector<PtyCase> Cases() {
  std::vector<PtyCase> cases;
  for (bool epson : {true, false}) {
    auto add = [&](std::string name, std::vector<FaultRule> faults, int expected, int naks = 0,
                   int cmd = 3) {
      cases.push_back({(epson ? "Epson" : "Normal") + name, epson, std::move(faults), expected, naks, cmd});
    };
    add("Good", {}, 0);
    add("BadChecksumIsNakedAndResent", {On(Fault::kBadChecksum)}, 0, 1);
    add("NonHexChecksumIsNakedAndResent", {On(Fault::kNonHexChecksum)}, 0, 1);
    add("LowerCaseChecksumAccepted", {On(Fault::kLowerCaseChecksum)}, 0);
    add("WrongNumberThenRight", {On(Fault::kWrongPacketNumber).Value(1)}, 0, 0, 1);
    add("StaleFrameBefore", {On(Fault::kStaleFrameBefore)}, 0);
    add("Garbage501", {On(Fault::kGarbageBefore).Value(501)}, 0);
    add("Garbage502IsNakedAndResent", {On(Fault::kGarbageBefore).Value(502)}, 0, 1);
    add("KeepAlive", {On(Fault::kKeepAlive).Value(4).DelayMs(50)}, 0);
    add("Frame1023", {On(Fault::kFrameSize).Value(1023)}, 0);
    // Refused with a NAK; the printer's resent answer is of normal size.
    add("Frame1024IsNakedAndResent", {On(Fault::kFrameSize).Value(1024)}, 0, 1);
    add("A1", {On(Fault::kCommandByteA1)}, epson ? 0 : -9);
    add("EmptyText", {On(Fault::kEmptyText)}, 0);
    add("NakInsteadOfAnswer", {On(Fault::kNakInsteadOfAnswer)}, 0);
  }
  cases.push_back({"NormalNakInsteadOfAck", false, {On(Fault::kNakInsteadOfAck)}, 0});
  return cases;
}

class PtyExchange : public SerialLink, public ::testing::WithParamInterface<PtyCase> {};

TEST_P(PtyExchange, EndsAsExpected) {
  const PtyCase& c = GetParam();
  printer_.SetMode(c.epson ? simprinter::Mode::kEpson : simprinter::Mode::kNormal);
  for (const FaultRule& f : c.faults) printer_.AddFault(f);
  Open();
  fiscal::SetModoEpson(c.epson);
  fiscal::SetCmdRetries(c.cmd_retries);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), c.expected);
  bool empty = c.name.find("EmptyText") != std::string::npos;
  if (c.expected != -4) {
    EXPECT_EQ(Answer().substr(0, 4), empty ? "" : "0000");
  }
  EXPECT_EQ(printer_.CountExecuted('*'), 1);
  // A NAK may reach the printer after the host has already taken the answer that followed the
  // refused one: wait until the expected NAKs are in, then no more may be there.
  std::string in = BytesIn();
  for (int waited_ms = 0; std::count(in.begin(), in.end(), '\x15') < c.host_naks && waited_ms < 20000;
       waited_ms += 10) {
    usleep(10 * 1000);
    in = BytesIn();
  }
  EXPECT_EQ(std::count(in.begin(), in.end(), '\x15'), c.host_naks) << simprinter::ToHex(in);
}

INSTANTIATE_TEST_SUITE_P(Cases, PtyExchange, ::testing::ValuesIn(Cases()),
                         [](const auto& test_info) { return test_info.param.name; });

TEST_F(SerialLink, StatusRequestBytesOnTheLine) {
  Open();
  ASSERT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  std::string in = BytesIn();
  EXPECT_EQ(in, std::string("\x02\x22\x2A\x03" "0051"));
}

TEST_F(SerialLink, InitFiscalAnsweredOnlyOnItsSecondRequest) {
  printer_.AddFault(On(Fault::kSilence));
  Open();
  fiscal::SetCmdRetries(1);
  EXPECT_EQ(fiscal::InitFiscal(handler_), 0);
}

TEST_F(SerialLink, SilentPrinterTimesOutAfterTheRetries) {
  printer_.AddFault(On(Fault::kSilence).Times(simprinter::kForever));
  Open();
  fiscal::SetCmdRetries(1);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);
  EXPECT_EQ(Answer(), "result -8");
}

TEST_F(SerialLink, FfInsideAFrameIsATimeout) {
  printer_.AddFault(On(Fault::kFfInsideFrame));
  Open();
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  EXPECT_GE(printer_.Commands().size(), 2u);
}

class BothModes : public SerialLink, public ::testing::WithParamInterface<bool> {};

// An answer that comes after the host gave up waits on the line as a stale answer: the next
// exchange drains it (ACKing it in normal mode) and never returns it.
TEST_P(BothModes, StaleAnswerIsDrainedBeforeTheNextCommandAndNeverReturned) {
  bool epson = GetParam();
  printer_.SetMode(epson ? simprinter::Mode::kEpson : simprinter::Mode::kNormal);
  printer_.AddFault(On(Fault::kLateAnswer).DelayMs(3500));  // well after the 2 s time-out
  Open();
  fiscal::SetModoEpson(epson);
  fiscal::SetCmdRetries(1);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);
  pollfd late{fiscal::Puertos[handler_].ComHandle.fd, POLLIN, 0};
  ASSERT_EQ(poll(&late, 1, 20000), 1);  // the late answer is on the line now
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  int sent = 0, received = 0, command = 0;
  fiscal::ObtenerNumeroDePaquetes(handler_, &sent, &received, &command);
  EXPECT_EQ(received, 0x24);
  // The printer has answered the second command, so it has read every byte the host sent
  // before it: in normal mode the ACK of the stale answer.
  std::string in = BytesIn();
  size_t second = in.find("\x02\x24");
  ASSERT_NE(second, std::string::npos) << simprinter::ToHex(in);
  EXPECT_EQ(in.substr(0, second), std::string("\x02\x22\x2A\x03") + (epson ? "0051" : "0051\x06"));
}


// The frames on the wire, as the printer received them: the checksum case of each mode at
// 0x7E, the wrap to 0x20, and the new protocol's ESC inside frame and sum.
TEST_P(BothModes, FramesOnTheLine) {
  bool epson = GetParam();
  printer_.SetMode(epson ? simprinter::Mode::kEpson : simprinter::Mode::kNormal);
  Open();
  fiscal::SetModoEpson(epson);
  fiscal::Puertos[handler_].PacketNumber = 0x7C;
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  fiscal::ProtocolMode(1);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  fiscal::ProtocolMode(0);
  std::string in = BytesIn();
  size_t at = in.find(std::string("\x02\x7E\x2A\x03") + (epson ? "00AD" : "00ad"));
  ASSERT_NE(at, std::string::npos) << simprinter::ToHex(in);
  at = in.find(std::string("\x02\x20\x2A\x03") + (epson ? "004F" : "004f"), at);
  ASSERT_NE(at, std::string::npos) << simprinter::ToHex(in);
  EXPECT_NE(in.find(std::string("\x02\x22\x1B\x2A\x03") + (epson ? "006C" : "006c"), at),
            std::string::npos) << simprinter::ToHex(in);
}

INSTANTIATE_TEST_SUITE_P(Modes, BothModes, ::testing::Values(true, false),
                         [](const auto& test_info) { return test_info.param ? "Epson" : "Normal"; });

TEST(SerialOpen, PortNumbersOutsideOneToThirty) {
  EXPECT_EQ(fiscal::OpenComFiscal(0, 0), -1);
  EXPECT_EQ(fiscal::OpenComFiscal(31, 0), -1);
  EXPECT_EQ(fiscal::ReOpenComFiscal(31), -1);
  EXPECT_EQ(fiscal::ReOpenComFiscal(0), -1);
}

TEST(SerialOpen, MissingDeviceOrNoTerminal) {
  setenv("FISCAL_COM7", "/nonexistent/tty", 1);
  EXPECT_EQ(fiscal::OpenComFiscal(7, 0), -1);
  setenv("FISCAL_COM7", "/dev/null", 1);
  EXPECT_EQ(fiscal::OpenComFiscal(7, 0), -1);
  EXPECT_EQ(fiscal::ReOpenComFiscal(7), -7);
  unsetenv("FISCAL_COM7");
}

TEST_F(SerialLink, SecondOpenInThisProcessIsRefusedReopenWorks) {
  Open();
  EXPECT_EQ(fiscal::OpenComFiscal(kPort, 0), -5);
  EXPECT_EQ(fiscal::ReOpenComFiscal(kPort), handler_);
  fiscal::CloseComFiscal(handler_);
  EXPECT_EQ(fiscal::ReOpenComFiscal(kPort), -7);
  Open();
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
}

TEST_F(SerialLink, DeviceHeldByAnotherProgramIsRefused) {
  int other = open(printer_.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(fiscal::OpenComFiscal(kPort, 0), -5);
  close(other);
  Open();
}

TEST_F(SerialLink, BaudRateChangeLastsUntilTheNextOpen) {
  Open();
  EXPECT_EQ(fiscal::CambiarVelocidad(handler_, 19200), 0);
  termios t{};
  ASSERT_EQ(tcgetattr(fiscal::Puertos[handler_].ComHandle.fd, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B19200);
  EXPECT_EQ(fiscal::CambiarVelocidad(handler_, 12345), -1);  // unknown rate: the port closes
  EXPECT_EQ(fiscal::ReOpenComFiscal(kPort), -7);
  Open();
  ASSERT_EQ(tcgetattr(fiscal::Puertos[handler_].ComHandle.fd, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B9600);
}

// The worker's exchange waits for its answer in idle slices; its first empty slice parks it in
// the idle hook until the test has looked at the busy record. Other threads pass straight through.
std::mutex park_mutex;
std::condition_variable park_changed;
std::thread::id parked_thread;
bool parked = false;
bool unparked = false;

void ParkTheWorker() {
  std::unique_lock<std::mutex> lock(park_mutex);
  if (std::this_thread::get_id() != parked_thread || unparked) return;
  parked = true;
  park_changed.notify_all();
  park_changed.wait(lock, [] { return unparked; });
}

TEST_F(SerialLink, BusyRecordFailsAtOnceOrIsWaitedForByTheMode) {
  printer_.AddFault(On(Fault::kSilence));
  Open();
  fiscal::SetCmdRetries(1);
  parked = unparked = false;
  fiscal::SetIdleHook(ParkTheWorker);
  std::atomic<int> exchange{1};
  std::thread worker([&] {
    {
      std::lock_guard<std::mutex> lock(park_mutex);
      parked_thread = std::this_thread::get_id();
    }
    exchange = fiscal::MandaPaqueteFiscal(handler_, "*");
  });
  {
    std::unique_lock<std::mutex> lock(park_mutex);
    park_changed.wait(lock, [] { return parked; });  // the exchange holds the record now
  }
  char buffer[fiscal::kAnswerBufferSize];
  fiscal::BusyWaitingMode(0);
  EXPECT_EQ(fiscal::UltimaRespuesta(handler_, buffer), -3);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -3);
  fiscal::BusyWaitingMode(1);
  {
    std::lock_guard<std::mutex> lock(park_mutex);
    unparked = true;
    park_changed.notify_all();
  }
  EXPECT_EQ(fiscal::UltimaRespuesta(handler_, buffer), -8);  // waited for the timed-out exchange
  worker.join();
  EXPECT_EQ(exchange.load(), -4);
}

std::atomic<int> idle_calls{0};
std::atomic<int> nested_result{0};
int idle_handler = -1;

void CountIdle() { ++idle_calls; }
void NestedCallThenAbort() {
  nested_result = fiscal::MandaPaqueteFiscal(idle_handler, "*");
  fiscal::Abort(idle_handler);
}

TEST_F(SerialLink, IdleHookRunsInSlicesAndCannotWaitForItsOwnRecord) {
  printer_.AddFault(On(Fault::kSilence).Times(simprinter::kForever));
  Open();
  idle_handler = handler_;
  fiscal::SetIdleHook(NestedCallThenAbort);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -10);
  EXPECT_EQ(nested_result.load(), -3);
  fiscal::SetIdleHook(CountIdle);
  fiscal::SetCmdRetries(1);
  idle_calls = 0;
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);  // one 2 s byte time-out
  // About ten slices of 200 ms; a loaded machine may run fewer and longer ones, never more.
  EXPECT_GE(idle_calls.load(), 1);
  EXPECT_LE(idle_calls.load(), 11);
}

}  // namespace
