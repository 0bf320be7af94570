// The fiscal link over TCP to the simulated printer on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fiscal/fiscal_link.h"
#include "fiscal/port_table.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/scoped_env.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/pseudo_terminal.h"
#include "testing/support/started_program.h"
#include "testing/support/stepped_clock.h"

namespace {

using simprinter::Fault;
using simprinter::FaultRule;

// A socket bound to a port of loopback that the system chose, and that address.
int BoundToLoopback(sockaddr_in* a) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  *a = sockaddr_in{};
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(a), sizeof *a);
  socklen_t length = sizeof *a;
  getsockname(s, reinterpret_cast<sockaddr*>(a), &length);
  return s;
}

// A loopback port that refuses connections: bound for the whole test, so that no other test
// can take it and no connect can pick it as its own local port, but not listening.
class RefusingPort {
 public:
  RefusingPort() {
    sockaddr_in a;
    socket_ = BoundToLoopback(&a);
    port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() { close(socket_); }
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

// A host name that can never resolve and that the resolver refuses without asking any name
// server: its first label is longer than the 63 bytes a label may have.
const std::string kUnknownHost = std::string(70, 'n') + ".invalid";

size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

class TcpLink : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(printer_.StartTcp(0, &error)) << error;
    fiscal::SetModoEpson(1);
  }
  void TearDown() override {
    for (int h : open_) fiscal::CloseComFiscal(h);
  }
  int Open(simprinter::SimPrinter& printer, int32_t timeout_ms) {
    int h = fiscal::OpenTcpFiscal("127.0.0.1", printer.TcpPort(), timeout_ms, 0);
    EXPECT_GE(h, 0);
    if (h >= 0) open_.push_back(h);
    fiscal::SetCmdRetries(3);
    fiscal::SetSndRetries(3);
    fiscal::SetRcvRetries(3);
    return h;
  }

  simprinter::SimPrinter printer_;
  std::vector<int> open_;
};

TEST_F(TcpLink, ExchangeAndAnswer) {
  int h = Open(printer_, 2000);
  ASSERT_EQ(fiscal::MandaPaqueteFiscal(h, "*"), 0);
  char answer[fiscal::kAnswerBufferSize];
  EXPECT_EQ(fiscal::UltimaRespuesta(h, answer), 0);
  EXPECT_EQ(std::string(answer).substr(0, 4), "0000");
  EXPECT_EQ(fiscal::Puertos[h].IsTcp, 1);
}

TEST(TcpOpen, HostNotFoundLeavesTheRecordFree) {
  int before = 0;
  while (before < fiscal::kPortCount && fiscal::Puertos[before].InUse) ++before;
  size_t descriptors = OpenDescriptors();
  EXPECT_EQ(fiscal::OpenTcpFiscal(kUnknownHost.c_str(), 9100, 500, 0), -13);
  EXPECT_EQ(fiscal::Puertos[before].InUse, 0);
  EXPECT_EQ(fiscal::Puertos[before].Handle, -13);
  EXPECT_EQ(OpenDescriptors(), descriptors);  // the unused socket is closed
}

TEST(TcpOpen, RefusedConnectionFailsAndClosesItsSocket) {
  RefusingPort refusing;
  size_t descriptors = OpenDescriptors();
  EXPECT_EQ(fiscal::OpenTcpFiscal("127.0.0.1", refusing.port(), 1000, 0), -14);
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(TcpOpen, ConnectionThatTimesOutFails) {
  // A listener whose backlog is full lets further handshakes hang.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t length = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  // Once a connection waits in the full accept queue, every further handshake is dropped.
  pollfd queued{listener, POLLIN, 0};
  ASSERT_EQ(poll(&queued, 1, 10000), 1);
  testsupport::ScratchDir dir;
  setenv("FILELOG", (dir / "fiscal.log").c_str(), 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fiscal::OpenTcpFiscal("127.0.0.1", ntohs(a.sin_port), 300, 0), -14);
  // Far below the two minutes the system would try for; far above the 300 ms asked for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  unsetenv("FILELOG");
  std::ifstream trace(dir / "fiscal.log", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(": Timeout Error\r\n"), std::string::npos) << text;
  for (int c : fillers) close(c);
  close(listener);
}

// A listener on loopback whose accept queue is full: one connection waits in it, unaccepted, and
// the system drops every further attempt, as a host that does not answer would.
class FullListener {
 public:
  FullListener() {
    sockaddr_in a;
    listener_ = BoundToLoopback(&a);
    listen(listener_, 0);
    port_ = ntohs(a.sin_port);
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~FullListener() {
    close(filler_);
    close(listener_);
  }
  // The filler is in the queue.
  bool Full() {
    pollfd queued{listener_, POLLIN, 0};
    return poll(&queued, 1, 10000) == 1;
  }
  // Accepts the connection that waits longest, within a minute: its socket, or -1.
  int Accept() {
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, 60000) != 1) return -1;
    return accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
};

// A connection attempt to `port` on loopback that has had no answer yet (state SYN_SENT).
bool AttemptPendingTo(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const size_t colon = remote.find(':');
    if (colon != std::string::npos && state == "02" &&
        std::stoul(remote.substr(colon + 1), nullptr, 16) == port) {
      return true;
    }
  }
  return false;
}

uint16_t PortOf(int socket, bool peer) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  int r = peer ? getpeername(socket, reinterpret_cast<sockaddr*>(&a), &length)
               : getsockname(socket, reinterpret_cast<sockaddr*>(&a), &length);
  return r == 0 ? ntohs(a.sin_port) : 0;
}

// With a time-out of -1 the open still waits for its connection: the first attempt is dropped,
// and the open returns only once room in the queue has let a later attempt through, with a
// socket that is connected to the listener.
TEST(TcpOpen, WithoutWaitingTheOpenStillWaitsForItsConnection) {
  FullListener listener;
  ASSERT_TRUE(listener.Full());
  std::atomic<bool> returned{false};
  int h = -1;
  uint16_t peer_port = 0;
  std::thread opener([&] {
    h = fiscal::OpenTcpFiscal("127.0.0.1", listener.port(), -1, 0);
    if (h >= 0) peer_port = PortOf(fiscal::Puertos[h].Handle, true);
    returned = true;
  });
  EXPECT_TRUE(testsupport::WaitUntil([&] { return returned || AttemptPendingTo(listener.port()); }));
  int filler = listener.Accept();  // room for the next attempt
  opener.join();
  ASSERT_GE(h, 0);
  EXPECT_EQ(peer_port, listener.port());  // connected when the open returned
  int accepted = listener.Accept();
  EXPECT_EQ(PortOf(accepted, true), PortOf(fiscal::Puertos[h].Handle, false));
  fiscal::CloseComFiscal(h);
  close(accepted);
  close(filler);
}

// The trace written while `run` runs.
template <typename F>
std::string TraceOf(F run) {
  testsupport::ScratchDir dir;
  testsupport::ScopedEnv log("FILELOG", (dir / "fiscal.log").c_str());
  run();
  std::ifstream trace(dir / "fiscal.log", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
}

// An open with an argument it cannot take is refused before anything is tried: no connection,
// no record taken.
struct BadOpen {
  int port;
  int32_t timeout_ms;
  int expected;
  std::string traced;
};

class BadTcpOpen : public ::testing::TestWithParam<BadOpen> {};

TEST_P(BadTcpOpen, IsRefusedAtOnce) {
  const BadOpen& bad = GetParam();
  int before = 0;
  while (before < fiscal::kPortCount && fiscal::Puertos[before].InUse) ++before;
  const std::string text = TraceOf([&] {
    EXPECT_EQ(fiscal::OpenTcpFiscal("127.0.0.1", bad.port, bad.timeout_ms, 0), bad.expected);
  });
  EXPECT_EQ(fiscal::Puertos[before].InUse, 0);
  EXPECT_NE(text.find(": " + bad.traced + "\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Conectando"), std::string::npos) << text;
}

BadOpen PortOutside(int port) {
  return {port, 1000, -14, "Port TCP err\xA2neo " + std::to_string(port)};
}

// A time-out below -1 means nothing: -1 is no waiting, 0 no limit.
BadOpen TimeOutBelowMinusOne(int32_t timeout_ms) {
  return {9100, timeout_ms, -1, "NetTimeout err\xA2neo " + std::to_string(timeout_ms)};
}

INSTANTIATE_TEST_SUITE_P(OutsideTheRange, BadTcpOpen,
                         ::testing::Values(PortOutside(0), PortOutside(70000), PortOutside(-1),
                                           PortOutside(65536), PortOutside(INT_MIN),
                                           PortOutside(INT_MAX), TimeOutBelowMinusOne(-2),
                                           TimeOutBelowMinusOne(-5),
                                           TimeOutBelowMinusOne(INT32_MIN)));

// The library's failures are its results: nothing on the program's standard streams.
TEST(TcpOpen, AFailedOpenWritesNothingOnTheStandardStreams) {
  RefusingPort refusing;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(fiscal::OpenTcpFiscal("127.0.0.1", refusing.port(), 1000, 0), -14);
  EXPECT_EQ(fiscal::OpenTcpFiscal(kUnknownHost.c_str(), refusing.port(), 1000, 0), -13);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// -1 keeps its meaning for the exchange: a receive waits for its byte without a limit.
TEST_F(TcpLink, WithoutWaitingTheAnswerIsWaitedForWithoutLimit) {
  printer_.AddFault(FaultRule(Fault::kLateAnswer).OnCommand('*').DelayMs(1500));
  int h = Open(printer_, -1);
  fiscal::SetCmdRetries(1);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(h, "*"), 0);
}

TEST_F(TcpLink, TimeOutOfZeroWaitsForTheAnswerWithoutLimit) {
  printer_.AddFault(FaultRule(Fault::kLateAnswer).OnCommand('*').DelayMs(1500));
  int h = Open(printer_, 0);
  fiscal::SetCmdRetries(1);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(h, "*"), 0);
}

TEST_F(TcpLink, PeerThatClosesMidAnswer) {
  printer_.AddFault(FaultRule(Fault::kPartialFrame).OnCommand('*'));
  printer_.AddFault(FaultRule(Fault::kHangUp).OnCommand('*'));
  int h = Open(printer_, 60000);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(h, "*"), -4);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(h, "*"), -4);  // sending to a closed peer: no SIGPIPE
  // A closed connection fails every read at once instead of waiting out the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  bool partial_sent = false;
  for (const auto& e : printer_.Log()) partial_sent |= e.kind == simprinter::LogEntry::Kind::kOut;
  EXPECT_TRUE(partial_sent);
}

TEST_F(TcpLink, SecondCloseLeavesTheReusedDescriptorAlone) {
  int h = Open(printer_, 1000);
  int socket_number = fiscal::Puertos[h].Handle;
  fiscal::CloseComFiscal(h);
  open_.clear();
  // With the printer's thread gone no one else takes descriptors; dup2 puts
  // the new file on exactly the freed number, as Linux's lowest-free rule would.
  printer_.Stop();
  ASSERT_EQ(fcntl(socket_number, F_GETFD), -1);
  int other_file = open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other_file, 0);
  int reused = dup2(other_file, socket_number);
  close(other_file);
  ASSERT_EQ(reused, socket_number);
  fiscal::CloseComFiscal(h);
  EXPECT_NE(fcntl(reused, F_GETFD), -1);
  close(reused);
}

TEST_F(TcpLink, SerialOpenOfARecordHeldByTcpIsRefused) {
  int h = Open(printer_, 1000);
  simprinter::SimPrinter pty;
  ASSERT_TRUE(pty.StartPty());
  std::string name = "FISCAL_COM" + std::to_string(h + 1);
  setenv(name.c_str(), pty.SlavePath().c_str(), 1);
  EXPECT_EQ(fiscal::OpenComFiscal(h + 1, 0), -5);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(h, "*"), 0);
  unsetenv(name.c_str());
}

// A TCP peer that takes the connection and never sends a byte: a printer behind a network
// interface that does not answer. Closing it ends every wait of the link.
class SilentPeer {
 public:
  SilentPeer() {
    sockaddr_in a;
    listener_ = BoundToLoopback(&a);
    listen(listener_, 5);
    port_ = ntohs(a.sin_port);
  }
  ~SilentPeer() {
    Hang();
    close(listener_);
  }
  // The connection a link made, taken from the queue.
  bool Accept() {
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, 60000) != 1) return false;
    accepted_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return accepted_ >= 0;
  }
  void Hang() {
    if (accepted_ >= 0) close(accepted_);
    accepted_ = -1;
  }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int accepted_ = -1;
  uint16_t port_ = 0;
};

void Swallow(const char*) {}

// A link to a peer that never answers, with the link's waits on a clock that the test drives.
class SilentTcpLink : public ::testing::Test {
 protected:
  void SetUp() override {
    fiscal::SetModoEpson(1);
    fiscal::SetMessageHandler(Swallow);
  }
  void TearDown() override {
    for (int h : open_) fiscal::CloseComFiscal(h);
    fiscal::SetIdleHook(nullptr);
    fiscal::SetMessageHandler(nullptr);
    fiscal::BusyWaitingMode(1);
    fiscal::SetCmdRetries(3);
  }
  int Open(SilentPeer& peer, int32_t timeout_ms) {
    int h = fiscal::OpenTcpFiscal("127.0.0.1", peer.port(), timeout_ms, 0);
    EXPECT_GE(h, 0);
    EXPECT_TRUE(peer.Accept());
    if (h >= 0) open_.push_back(h);
    return h;
  }
  static int Socket(int h) { return fiscal::Puertos[h].Handle; }

  std::vector<int> open_;
};

class AbortOfATcpWait : public SilentTcpLink, public ::testing::WithParamInterface<int32_t> {};

// Whatever the link's time-out, none included, an Abort from another thread ends the exchange
// within one slice of the link's clock: the wait ends at the end of the slice it is in.
TEST_P(AbortOfATcpWait, EndsTheExchangeWithinOneSlice) {
  testsupport::SteppedClock clock;
  SilentPeer peer;
  const int h = Open(peer, GetParam());
  ASSERT_GE(h, 0);
  fiscal::SetCmdRetries(1000);
  std::atomic<int> result{1};
  std::atomic<long long> ended_ms{-1};
  std::thread exchange([&] {
    result = fiscal::MandaPaqueteFiscal(h, "*");
    ended_ms = clock.Elapsed().count();
  });
  const auto waiting = [&] { return testsupport::WaitUntil([&] { return clock.Holds(Socket(h)); }); };
  // Two slices pass, and the exchange goes on waiting for its answer.
  bool waited = waiting() && clock.Let(Socket(h)) && waiting() && clock.Let(Socket(h)) && waiting();
  EXPECT_TRUE(waited);
  EXPECT_EQ(result.load(), 1);
  const long long aborted_ms = clock.Elapsed().count();
  fiscal::Abort(h);
  if (waited) clock.Let(Socket(h));
  const bool ended = testsupport::WaitUntil([&] { return result.load() != 1; });
  if (!ended) {  // what a wait that does not see the Abort would leave
    clock.RunFree();
    peer.Hang();
  }
  exchange.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(result.load(), -10);
  EXPECT_LE(ended_ms.load() - aborted_ms, 250);
}

INSTANTIATE_TEST_SUITE_P(TimeOuts, AbortOfATcpWait, ::testing::Values(-1, 0, 2000),
                         [](const ::testing::TestParamInfo<int32_t>& param) {
                           return param.param < 0 ? std::string("NoWaiting")
                                                  : "Ms" + std::to_string(param.param);
                         });

std::atomic<int> idle_calls{0};
void CountIdle() { ++idle_calls; }

// The idle hook's calls while a silent printer costs an exchange its three 2000 ms waits.
int IdleCallsOfASilentExchange(int h) {
  idle_calls = 0;
  fiscal::SetIdleHook(CountIdle);
  fiscal::SetCmdRetries(3);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(h, "*"), -4);
  fiscal::SetIdleHook(nullptr);
  return idle_calls.load();
}

// A TCP link waits as a serial line does: in slices, with the idle hook after each empty one,
// only while busy-waiting is on.
TEST_F(SilentTcpLink, WaitsInIdleSlicesAsASerialLine) {
  testsupport::SteppedClock clock;
  clock.RunFree();
  SilentPeer peer;
  const int tcp = Open(peer, 2000);
  ASSERT_GE(tcp, 0);
  testsupport::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  testsupport::ScopedEnv com("FISCAL_COM9", pty.path().c_str());
  const int serial = fiscal::OpenComFiscal(9, 0);
  ASSERT_EQ(serial, 8);
  open_.push_back(serial);
  const int on_serial = IdleCallsOfASilentExchange(serial);
  EXPECT_GE(on_serial, 27);  // nine empty slices of each 2000 ms wait, at the least
  EXPECT_EQ(IdleCallsOfASilentExchange(tcp), on_serial);
  EXPECT_EQ(clock.Elapsed(), std::chrono::milliseconds(2 * 3 * 2000));
  fiscal::BusyWaitingMode(0);
  EXPECT_EQ(IdleCallsOfASilentExchange(tcp), 0);
}

// Each link waits the time-out it was opened with, and an open that fails changes no link's: a
// refused open with time-out 0 (no limit) leaves the open link's 300 ms as they were.
TEST_F(SilentTcpLink, EachLinkKeepsItsOwnTimeOutAndAFailedOpenChangesNone) {
  testsupport::SteppedClock clock;
  clock.RunFree();
  SilentPeer short_peer, long_peer;
  const int short_link = Open(short_peer, 300);
  const int long_link = Open(long_peer, 1000);
  ASSERT_GE(short_link, 0);
  ASSERT_GE(long_link, 0);
  RefusingPort refusing;
  EXPECT_EQ(fiscal::OpenTcpFiscal("127.0.0.1", refusing.port(), 0, 0), -14);
  fiscal::SetCmdRetries(1);
  std::atomic<int> result{1};
  std::thread exchange([&] { result = fiscal::MandaPaqueteFiscal(short_link, "*"); });
  const bool ended = testsupport::WaitUntil([&] { return result.load() != 1; });
  if (!ended) short_peer.Hang();
  exchange.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(result.load(), -4);
  EXPECT_EQ(clock.Elapsed(), std::chrono::milliseconds(300));
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(long_link, "*"), -4);
  EXPECT_EQ(clock.Elapsed(), std::chrono::milliseconds(300 + 1000));
}

}  // namespace
