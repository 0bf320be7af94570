// The fiscal link end to end: the serial transport over a pseudo-terminal to the simulated
// printer. The waits for a printer that has nothing to send take their time from a driven clock.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fiscal/fiscal_link.h"
#include "fiscal/port_table.h"
#include "fiscal/serial_transport.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/driven_clock.h"
#include "testing/support/scoped_env.h"
#include "testing/support/scratch_dir.h"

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
  testsupport::DrivenClock clock_{[this] { return printer_.Quiet(); }};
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

// A text that would end the frame early, or hide a second frame inside the first, is refused
// before a byte goes out: the result for a bad argument, a trace line, and the packet number
// of the next command as if nothing had been asked.
TEST_F(SerialLink, ACommandHoldingStxOrEtxSendsNothing) {
  testsupport::ScratchDir dir;
  testsupport::ScopedEnv trace("FILELOG", (dir / "fiscal.log").c_str());
  Open();
  const std::string texts[] = {
      "\x02*",
      "*\x03",
      "I\x1C" "AB\x03" "CD",
      "I\x1C" "NOTA\x03" "0000\x02\x24X\x1C" "991231\x1C" "235959\x03" "0333",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, text.c_str()), -2) << simprinter::ToHex(text);
    EXPECT_EQ(fiscal::Puertos[handler_].PacketNumber, 0x20);
  }
  ASSERT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  EXPECT_EQ(BytesIn(), std::string("\x02\x22\x2A\x03" "0051"));
  std::ifstream in(dir / "fiscal.log", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string line = "Comando con STX o ETX en el texto, no se manda (Handler 0)\r\n";
  size_t count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 4u) << log;
}

class BothModes : public SerialLink, public ::testing::WithParamInterface<bool> {};

// An answer that comes after the host gave up waits on the line as a stale answer: the next
// exchange drains it (ACKing it in normal mode) and never returns it.
TEST_P(BothModes, StaleAnswerIsDrainedBeforeTheNextCommandAndNeverReturned) {
  bool epson = GetParam();
  printer_.SetMode(epson ? simprinter::Mode::kEpson : simprinter::Mode::kNormal);
  printer_.AddFault(On(Fault::kHeldAnswer));  // until the host has given up
  Open();
  fiscal::SetModoEpson(epson);
  fiscal::SetCmdRetries(1);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);
  printer_.ReleaseHeldAnswer();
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
  testsupport::ScratchDir scratch;
  { std::ofstream("plain.txt") << "not a terminal"; }
  setenv("FISCAL_COM7", "/nonexistent/tty", 1);
  EXPECT_EQ(fiscal::OpenComFiscal(7, 0), -1);
  setenv("FISCAL_COM7", "plain.txt", 1);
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

// A pseudo-terminal of the test's own with no printer behind it: the test sets the device up
// before the host opens it, and writes and closes the far end itself.
class BareLine : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    char name[128];
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    ASSERT_EQ(ptsname_r(master_, name, sizeof name), 0);
    // Held so that the device's settings live on between the host's open and close.
    held_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held_, 0);
    com_.Set(name);
  }
  void TearDown() override {
    if (handler_ >= 0) fiscal::CloseComFiscal(handler_);
    fiscal::SetIdleHook(nullptr);
    if (held_ >= 0) close(held_);
    if (master_ >= 0) close(master_);
  }
  void Open() {
    handler_ = fiscal::OpenComFiscal(kPort, 0);
    ASSERT_EQ(handler_, kPort - 1);
  }
  int HostFd() const { return fiscal::Puertos[handler_].ComHandle.fd; }

  testsupport::ScopedEnv com_{"FISCAL_COM1"};
  int master_ = -1;
  int held_ = -1;
  int handler_ = -1;
};

// A device left cooked, 7 data bits with odd parity, two stop bits, hardware and software flow
// control, 1200 baud: the open makes it the printer's raw 9600 8N1 line, and the close gives the
// device its own settings back. A pseudo-terminal forces 8 data bits, no parity and the
// receiver on whatever is asked, and has no modem lines; every other bit it keeps.
TEST_F(BareLine, OpenSetsTheWholeLineAndCloseGivesItBack) {
  termios before{};
  ASSERT_EQ(tcgetattr(held_, &before), 0);
  before.c_iflag |= IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                    IXANY | INPCK;
  before.c_oflag |= OPOST | ONLCR;
  before.c_lflag |= ICANON | ECHO | ECHONL | ISIG | IEXTEN;
  before.c_cflag &= ~(CSIZE | CLOCAL);
  before.c_cflag |= CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
  before.c_cc[VMIN] = 4;
  before.c_cc[VTIME] = 5;
  ASSERT_EQ(cfsetispeed(&before, B1200), 0);
  ASSERT_EQ(cfsetospeed(&before, B1200), 0);
  ASSERT_EQ(tcsetattr(held_, TCSANOW, &before), 0);
  ASSERT_EQ(tcgetattr(held_, &before), 0);  // as the device keeps it
  ASSERT_TRUE(before.c_cflag & CSTOPB);

  Open();
  termios t{};
  ASSERT_EQ(tcgetattr(HostFd(), &t), 0);
  EXPECT_EQ(cfgetispeed(&t), B9600);
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << std::hex << t.c_cflag;
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  // Bytes pass as they come: no break, parity or CR/LF handling, no XON/XOFF either way.
  EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                         IXANY | INPCK), 0u) << std::hex << t.c_iflag;
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u) << std::hex << t.c_lflag;
  // A read returns what has come at once; the link keeps its own time-outs.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);

  fiscal::CloseComFiscal(handler_);
  handler_ = -1;
  termios after{};
  ASSERT_EQ(tcgetattr(held_, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), B1200);
  EXPECT_EQ(after.c_cc[VMIN], 4);
  EXPECT_EQ(after.c_cc[VTIME], 5);
}

// The reader of the hang-up test below. Its read waits in idle slices; the first empty slice
// tells the test that it waits. Once the device holds no more of the bytes (they are all in the
// host's hands), it stops until the test has closed the far end.
struct HangUpReader {
  std::mutex mu;
  std::condition_variable changed;
  bool waiting = false;
  bool drained = false;
  bool closed = false;

  template <typename Predicate>
  bool Await(Predicate done) {
    std::unique_lock<std::mutex> lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(60), done);
  }
  void Set(bool* flag) {
    std::lock_guard<std::mutex> lock(mu);
    *flag = true;
    changed.notify_all();
  }
};
HangUpReader* hang_up_reader = nullptr;

void TellTheReaderWaits() { hang_up_reader->Set(&hang_up_reader->waiting); }

// The printer sends part of an answer and the line goes dead at once: the host still gets
// every byte that came before the hang-up, in order, and only then the read fails.
TEST_F(BareLine, BytesThatCameBeforeAHangUpAreReadFirst) {
  Open();
  HangUpReader reader;
  hang_up_reader = &reader;
  fiscal::SetIdleHook(TellTheReaderWaits);
  const std::string partial = "\x02\x22*\x1C" "0080";
  std::string got;
  std::thread host([&] {
    for (;;) {
      int c = fiscal::comGetByteTimed(handler_);
      if (c >= 0) {
        got += static_cast<char>(c);
        int waiting = -1;
        if (!reader.drained && ioctl(HostFd(), FIONREAD, &waiting) == 0 && waiting == 0) {
          reader.Set(&reader.drained);
          reader.Await([&] { return reader.closed; });
        }
        continue;
      }
      std::lock_guard<std::mutex> lock(reader.mu);
      if (reader.closed) return;
      // A time-out before anything was sent, on a slow machine: read on.
    }
  });
  bool waiting = reader.Await([&] { return reader.waiting; });
  EXPECT_TRUE(waiting);
  EXPECT_EQ(write(master_, partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
  bool drained = reader.Await([&] { return reader.drained; });
  EXPECT_TRUE(drained);
  close(master_);
  master_ = -1;
  reader.Set(&reader.closed);
  host.join();
  fiscal::SetIdleHook(nullptr);
  hang_up_reader = nullptr;
  EXPECT_EQ(got, partial) << simprinter::ToHex(got);
  EXPECT_EQ(fiscal::comGetByteTimed(handler_), -1);  // the line stays dead
}

}  // namespace
