// Exchanges on several handlers from several threads: each handler's exchanges run one at a
// time, those of different handlers side by side, so that every answer is its own command's and
// a printer that does not answer holds no other handler, without ever making a thread wait for
// itself or for a thread that waits for it. And a child process forked in the middle of all that
// uses the link at once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fiscal/exclusion.h"
#include "fiscal/fiscal_link.h"
#include "fiscal/tests/link_test_util.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/pseudo_terminal.h"
#include "testing/support/scoped_env.h"
#include "testing/support/started_program.h"
#include "testing/support/stepped_clock.h"

namespace {

using fiscal_test::MemoryLink;
using simprinter::Fault;
using simprinter::FaultRule;

constexpr int kExchanges = 3000;

struct Asked {
  std::string command;
  std::string answer;  // from the printer status field on
};

simprinter::Options OptionsOf(simprinter::Mode mode) {
  simprinter::Options options;
  options.mode = mode;
  return options;
}

// An answer's text: its fields, separated by FS.
std::string Fields(std::initializer_list<std::string> fields) {
  std::string text;
  const char* separator = "";
  for (const std::string& field : fields) {
    text += separator + field;
    separator = "\x1C";
  }
  return text;
}

// A printer of its own version and clock, and the two questions whose answers tell them apart.
struct Printer {
  Printer(simprinter::Mode mode, std::string version, std::string date, std::string time)
      : sim(OptionsOf(mode)),
        asked{{"\x7F", Fields({"0000", "0000", version})},
              {"Y", Fields({"0000", "0000", date, time})}} {
    sim.Update([&](simprinter::PrinterState& s) {
      s.version = version;
      s.date = date;
      s.time = time;
    });
  }
  simprinter::SimPrinter sim;
  std::vector<Asked> asked;
};

// One thread's exchanges on its handler: the two questions in turn, from `first` on; with `own`,
// each question and the read of its answer under that mutex of the program's.
struct Worker {
  int handler = -1;
  const std::vector<Asked>* asked = nullptr;
  size_t first = 0;
  int exchanges = kExchanges;
  std::mutex* own = nullptr;
  int wrong = 0;
  int failed = 0;
  std::string first_wrong;

  void Run() {
    for (int i = 0; i < exchanges; ++i) {
      const Asked& q = (*asked)[(first + static_cast<size_t>(i)) % asked->size()];
      if (own != nullptr) {
        std::lock_guard<std::mutex> hold(*own);
        Ask(q);
      } else {
        Ask(q);
      }
    }
  }

  void Ask(const Asked& q) {
    char answer[fiscal::kAnswerBufferSize];
    if (fiscal::MandaPaqueteFiscal(handler, q.command.c_str()) != 0 ||
        fiscal::UltimaRespuesta(handler, answer) != 0) {
      ++failed;
    } else if (q.answer != answer && wrong++ == 0) {
      first_wrong = answer;
    }
  }
};

enum class Transport { kPty, kTcp };

// Opens port n (COM<n>, or a TCP link) on the printer.
int Open(Printer& p, Transport transport, int n, testsupport::ScopedEnv& com) {
  if (transport == Transport::kTcp) {
    if (!p.sim.StartTcp(0)) return -100;
    return fiscal::OpenTcpFiscal("127.0.0.1", p.sim.TcpPort(), 2000, 0);
  }
  if (!p.sim.StartPty()) return -100;
  com.Set(p.sim.SlavePath().c_str());
  return fiscal::OpenComFiscal(n, 0);
}

using TwoThreadsCase = std::tuple<simprinter::Mode, Transport>;

std::string TwoThreadsName(const ::testing::TestParamInfo<TwoThreadsCase>& info) {
  const bool epson = std::get<0>(info.param) == simprinter::Mode::kEpson;
  const bool tcp = std::get<1>(info.param) == Transport::kTcp;
  return std::string(epson ? "Epson" : "Normal") + (tcp ? "Tcp" : "Pty");
}

class TwoThreads : public ::testing::TestWithParam<TwoThreadsCase> {};

// Two printers, a handler and a thread each, thousands of exchanges each at the same time.
TEST_P(TwoThreads, EveryAnswerIsItsOwnCommands) {
  const auto [mode, transport] = GetParam();
  Printer first(mode, "PRIMERO", "080105", "120000");
  Printer second(mode, "SEGUNDO", "091231", "235959");
  testsupport::ScopedEnv com1("FISCAL_COM1"), com2("FISCAL_COM2");
  fiscal::SetModoEpson(mode == simprinter::Mode::kEpson ? 1 : 0);
  Worker a, b;
  a.handler = Open(first, transport, 1, com1);
  a.asked = &first.asked;
  b.handler = Open(second, transport, 2, com2);
  b.asked = &second.asked;
  b.first = 1;  // the other question first
  ASSERT_GE(a.handler, 0);
  ASSERT_GE(b.handler, 0);
  std::thread ta([&] { a.Run(); }), tb([&] { b.Run(); });
  ta.join();
  tb.join();
  fiscal::CloseComFiscal(a.handler);
  fiscal::CloseComFiscal(b.handler);
  fiscal::SetModoEpson(1);
  EXPECT_EQ(a.failed, 0);
  EXPECT_EQ(b.failed, 0);
  EXPECT_EQ(a.wrong, 0) << simprinter::ToHex(a.first_wrong);
  EXPECT_EQ(b.wrong, 0) << simprinter::ToHex(b.first_wrong);
}

INSTANTIATE_TEST_SUITE_P(Modes, TwoThreads,
                         ::testing::Combine(::testing::Values(simprinter::Mode::kEpson,
                                                              simprinter::Mode::kNormal),
                                            ::testing::Values(Transport::kPty, Transport::kTcp)),
                         TwoThreadsName);

void Swallow(const char*) {}

class ASilentPrinter : public ::testing::TestWithParam<Transport> {};

// While a printer that never answers holds its handler's exchange (the link's clock never lets
// its wait end), another printer's exchanges run on their own handler: they all end, waiting for
// nothing but their printer's answers, and no time of the link passes.
TEST_P(ASilentPrinter, HoldsNoOtherHandler) {
  testsupport::SteppedClock clock;
  testsupport::PseudoTerminal silent_line;
  ASSERT_TRUE(silent_line.ok());
  testsupport::ScopedEnv com3("FISCAL_COM3", silent_line.path().c_str()), com4("FISCAL_COM4");
  fiscal::SetModoEpson(1);
  fiscal::SetMessageHandler(Swallow);
  const int silent = fiscal::OpenComFiscal(3, 0);
  Printer printer(simprinter::Mode::kEpson, "SEGUNDO", "091231", "235959");
  Worker answering;
  answering.handler = Open(printer, GetParam(), 4, com4);
  answering.asked = &printer.asked;
  answering.exchanges = 50;
  ASSERT_EQ(silent, 2);
  ASSERT_GE(answering.handler, 0);
  fiscal::SetCmdRetries(3);
  std::atomic<int> silent_result{1};
  std::thread waiting([&] { silent_result = fiscal::MandaPaqueteFiscal(silent, "*"); });
  const int silent_fd = fiscal::Puertos[silent].ComHandle.fd;
  const bool held = testsupport::WaitUntil([&] { return clock.Holds(silent_fd); });
  std::atomic<bool> done{false};
  std::thread other([&] {
    answering.Run();
    done = true;
  });
  const bool ended = held && testsupport::WaitUntil([&] { return done.load(); });
  EXPECT_TRUE(held);
  EXPECT_TRUE(ended);
  EXPECT_EQ(clock.Elapsed(), std::chrono::milliseconds(0));
  EXPECT_TRUE(clock.Holds(silent_fd));  // the silent printer's exchange still waits
  EXPECT_EQ(silent_result.load(), 1);
  fiscal::Abort(silent);
  clock.RunFree();
  other.join();
  waiting.join();
  fiscal::CloseComFiscal(silent);
  fiscal::CloseComFiscal(answering.handler);
  fiscal::SetMessageHandler(nullptr);
  EXPECT_EQ(silent_result.load(), -10);
  EXPECT_EQ(answering.failed, 0);
  EXPECT_EQ(answering.wrong, 0) << simprinter::ToHex(answering.first_wrong);
}

INSTANTIATE_TEST_SUITE_P(NextToAPrinterOn, ASilentPrinter,
                         ::testing::Values(Transport::kPty, Transport::kTcp),
                         [](const ::testing::TestParamInfo<Transport>& param) {
                           return std::string(param.param == Transport::kTcp ? "Tcp" : "Pty");
                         });

// One handler shared by two threads.
class SharedHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    fiscal::SetModoEpson(1);
    handler_ = Open(printer_, Transport::kPty, 5, com_);
    ASSERT_GE(handler_, 0);
    fiscal::SetCmdRetries(3);
    for (Worker* w : {&a_, &b_}) {
      w->handler = handler_;
      w->asked = &printer_.asked;
      w->exchanges = 300;
    }
    b_.first = 1;
  }
  void TearDown() override { fiscal::CloseComFiscal(handler_); }
  void RunBoth() {
    std::thread ta([&] { a_.Run(); }), tb([&] { b_.Run(); });
    ta.join();
    tb.join();
  }

  Printer printer_{simprinter::Mode::kEpson, "PRIMERO", "080105", "120000"};
  testsupport::ScopedEnv com_{"FISCAL_COM5"};
  int handler_ = -1;
  Worker a_, b_;
};

// Each call waits for the other thread's to end, and none fails for it: what one thread does
// inside its own call is its own, and makes no other thread's call give up.
TEST_F(SharedHandler, EachCallWaitsItsTurn) {
  RunBoth();
  EXPECT_EQ(a_.failed, 0);
  EXPECT_EQ(b_.failed, 0);
}

// Which command's answer a thread reads is the program's to keep: a mutex of its own around each
// command and the read of its answer does it.
TEST_F(SharedHandler, TheProgramsOwnMutexKeepsEachAnswerWithItsCommand) {
  std::mutex own;
  a_.own = b_.own = &own;
  RunBoth();
  EXPECT_EQ(a_.failed + b_.failed, 0);
  EXPECT_EQ(a_.wrong, 0) << simprinter::ToHex(a_.first_wrong);
  EXPECT_EQ(b_.wrong, 0) << simprinter::ToHex(b_.first_wrong);
}

// CheckAtomic is no such mutex: the unit it takes is the one the thread's own calls on the
// handler take, and a thread never waits for itself.
TEST_F(SharedHandler, CheckAtomicHoldsTheHandlerAgainstItsOwnThreadToo) {
  char answer[fiscal::kAnswerBufferSize];
  ASSERT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  ASSERT_EQ(fiscal::CheckAtomic(handler_), 0);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -3);
  EXPECT_EQ(fiscal::UltimaRespuesta(handler_, answer), -3);
  EXPECT_EQ(fiscal::EndAtomic(handler_), 0);
  EXPECT_EQ(fiscal::UltimaRespuesta(handler_, answer), 0);
}

// A child forked while another thread of the parent is inside an exchange opens its own link,
// on the very record that exchange holds in the parent, and exchanges on it; the parent's link
// goes on.
TEST(Fork, AChildForkedDuringAnotherThreadsExchangeUsesTheLinkAtOnce) {
  fiscal::SetModoEpson(1);
  Printer silent(simprinter::Mode::kEpson, "MUDO", "080105", "120000");
  silent.sim.AddFault(FaultRule(Fault::kSilence).Times(simprinter::kForever));
  Printer child_printer(simprinter::Mode::kEpson, "HIJO", "091231", "235959");
  ASSERT_TRUE(child_printer.sim.StartTcp(0));
  testsupport::ScopedEnv unused("FISCAL_COM7");
  const int h = Open(silent, Transport::kTcp, 7, unused);
  ASSERT_GE(h, 0);
  fiscal::SetCmdRetries(1000);
  std::atomic<int> result{1};
  std::thread exchange([&] { result = fiscal::MandaPaqueteFiscal(h, "*"); });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !silent.sim.Commands().empty(); }));
  const std::string expected = child_printer.asked[0].answer;
  const pid_t child = fork();
  if (child == 0) {
    const int c = fiscal::OpenTcpFiscal("127.0.0.1", child_printer.sim.TcpPort(), 2000, 0);
    char answer[fiscal::kAnswerBufferSize] = {};
    int r = c < 0 ? c : fiscal::MandaPaqueteFiscal(c, "\x7F");
    if (r == 0) r = fiscal::UltimaRespuesta(c, answer);
    fiscal::CloseComFiscal(c);
    _exit(c != h ? 3 : r != 0 ? 2 : answer != expected ? 1 : 0);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  const bool exited =
      testsupport::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
  if (!exited) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  fiscal::Abort(h);
  exchange.join();
  fiscal::CloseComFiscal(h);
  fiscal::SetCmdRetries(3);
  EXPECT_TRUE(exited);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(result.load(), -10);
}

// Two printers on COM1 and COM2 over pseudo-terminals, in Epson mode.
class TwoPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    fiscal::SetModoEpson(1);
    first_ = Open(one_, Transport::kPty, 1, com1_);
    second_ = Open(two_, Transport::kPty, 2, com2_);
    ASSERT_GE(first_, 0);
    ASSERT_GE(second_, 0);
    fiscal::SetCmdRetries(3);
    fiscal::SetSndRetries(3);
    fiscal::SetRcvRetries(3);
  }
  void TearDown() override {
    fiscal::SetIdleHook(nullptr);
    fiscal::SetCmdRetries(3);
    fiscal::CloseComFiscal(first_);
    fiscal::CloseComFiscal(second_);
  }

  Printer one_{simprinter::Mode::kEpson, "PRIMERO", "080105", "120000"};
  Printer two_{simprinter::Mode::kEpson, "SEGUNDO", "091231", "235959"};
  testsupport::ScopedEnv com1_{"FISCAL_COM1"}, com2_{"FISCAL_COM2"};
  int first_ = -1;
  int second_ = -1;
};

// Abort takes no lock: from another thread it ends the exchange that waits for its answer, which
// would otherwise go on for half an hour.
TEST_F(TwoPorts, AbortFromAnotherThreadEndsAWaitingExchange) {
  one_.sim.AddFault(FaultRule(Fault::kSilence).Times(simprinter::kForever));
  fiscal::SetCmdRetries(1000);
  std::atomic<int> result{1};
  std::thread exchange([&] { result = fiscal::MandaPaqueteFiscal(first_, "*"); });
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !one_.sim.Commands().empty(); }));
  fiscal::Abort(first_);
  exchange.join();
  EXPECT_EQ(result.load(), -10);
}

// The idle hook runs inside the exchange, on its thread, and may exchange on another handler.
int nested_handler = -1;
std::atomic<int> nested_result{1};
std::string nested_answer;
int outer_handler = -1;

void ExchangeOnTheOtherHandlerThenAbort() {
  if (nested_result.load() != 1) return;
  nested_result = fiscal::MandaPaqueteFiscal(nested_handler, "\x7F");
  char answer[fiscal::kAnswerBufferSize] = {};
  fiscal::UltimaRespuesta(nested_handler, answer);
  nested_answer = answer;
  fiscal::Abort(outer_handler);
}

TEST_F(TwoPorts, IdleHookExchangesOnAnotherHandlerInsideAnExchange) {
  one_.sim.AddFault(FaultRule(Fault::kSilence).Times(simprinter::kForever));
  nested_handler = second_;
  outer_handler = first_;
  nested_result = 1;
  fiscal::SetIdleHook(ExchangeOnTheOtherHandlerThenAbort);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(first_, "*"), -10);
  EXPECT_EQ(nested_result.load(), 0);
  EXPECT_EQ(nested_answer, two_.asked[0].answer);
}

// A thread that waits for another thread's exchange on the same handler waits in idle slices, as
// it waits for its own line: the exchange's thread parks in its hook until the waiting thread's
// hook has run.
struct Turns {
  std::mutex mu;
  std::condition_variable changed;
  std::thread::id holder, waiter;
  bool holder_parked = false;
  bool waiter_idled = false;
  bool given_up = false;
};
Turns* turns = nullptr;

void TakeTurns() {
  std::unique_lock<std::mutex> lock(turns->mu);
  const std::thread::id me = std::this_thread::get_id();
  if (me == turns->waiter) {
    turns->waiter_idled = true;
    turns->changed.notify_all();
  } else if (me == turns->holder && !turns->waiter_idled && !turns->given_up) {
    turns->holder_parked = true;
    turns->changed.notify_all();
    turns->changed.wait(lock, [] { return turns->waiter_idled || turns->given_up; });
  }
}

TEST_F(TwoPorts, AThreadWaitingForAnotherThreadsExchangeOnItsHandlerRunsItsIdleHook) {
  one_.sim.AddFault(FaultRule(Fault::kSilence).OnCommand('*'));
  fiscal::SetCmdRetries(1);
  Turns t;
  turns = &t;
  fiscal::SetIdleHook(TakeTurns);
  std::atomic<int> held{1}, waited{1};
  std::thread holder([&] {
    {
      std::lock_guard<std::mutex> lock(t.mu);
      t.holder = std::this_thread::get_id();
    }
    held = fiscal::MandaPaqueteFiscal(first_, "*");
  });
  {
    std::unique_lock<std::mutex> lock(t.mu);
    ASSERT_TRUE(
        t.changed.wait_for(lock, std::chrono::seconds(60), [&] { return t.holder_parked; }));
  }
  std::thread waiter([&] {
    {
      std::lock_guard<std::mutex> lock(t.mu);
      t.waiter = std::this_thread::get_id();
    }
    waited = fiscal::MandaPaqueteFiscal(first_, "*");
  });
  bool idled = false;
  {
    std::unique_lock<std::mutex> lock(t.mu);
    idled = t.changed.wait_for(lock, std::chrono::seconds(60), [&] { return t.waiter_idled; });
    t.given_up = !idled;
    t.changed.notify_all();
  }
  holder.join();
  waiter.join();
  fiscal::SetIdleHook(nullptr);
  turns = nullptr;
  EXPECT_TRUE(idled);
  EXPECT_EQ(held.load(), -4);  // its printer stayed silent
  EXPECT_EQ(waited.load(), 0);  // its turn came after, and the printer answered it
}

// A close made from inside an exchange (the idle hook) of a handler that another thread's
// exchange holds does not wait for that thread: the link is closed as that exchange ends, and
// meanwhile the handler takes no new call.
std::atomic<std::thread::id> closing_thread;
std::atomic<bool> close_returned{false};
int handler_to_close = -1;

void CloseTheOtherHandler() {
  if (std::this_thread::get_id() != closing_thread.load() || close_returned.load()) return;
  fiscal::CloseComFiscal(handler_to_close);
  close_returned = true;
  fiscal::Abort(outer_handler);
}

// Lets the waits on `fd` pass, one slice after the other, until `done` holds: false when a wait
// on it never came (a hang guard).
bool LetUntil(testsupport::SteppedClock& clock, int fd, const std::function<bool()>& done) {
  while (!done()) {
    if (!testsupport::WaitUntil([&] { return done() || clock.Holds(fd); })) return false;
    if (!done()) clock.Let(fd);
  }
  return true;
}

TEST_F(TwoPorts, ACloseFromInsideAnExchangeIsDoneWhenTheHoldersExchangeEnds) {
  testsupport::SteppedClock clock;
  one_.sim.AddFault(FaultRule(Fault::kSilence).Times(simprinter::kForever));
  two_.sim.AddFault(FaultRule(Fault::kSilence).Times(simprinter::kForever));
  fiscal::SetCmdRetries(1000);
  const int first_fd = fiscal::Puertos[first_].ComHandle.fd;
  const int second_fd = fiscal::Puertos[second_].ComHandle.fd;
  std::atomic<int> held{1}, closer{1};
  std::thread holder([&] { held = fiscal::MandaPaqueteFiscal(first_, "*"); });
  const bool holding = testsupport::WaitUntil([&] { return clock.Holds(first_fd); });
  handler_to_close = first_;
  outer_handler = second_;
  close_returned = false;
  fiscal::SetIdleHook(CloseTheOtherHandler);
  std::thread closing([&] {
    closing_thread = std::this_thread::get_id();
    closer = fiscal::MandaPaqueteFiscal(second_, "*");
  });
  // The closing thread's slices pass until its hook has closed and aborted its own exchange.
  const bool closer_ended = holding && LetUntil(clock, second_fd, [&] { return closer.load() != 1; });
  fiscal::SetIdleHook(nullptr);
  EXPECT_TRUE(holding);
  EXPECT_TRUE(closer_ended);
  EXPECT_TRUE(close_returned.load());
  EXPECT_EQ(closer.load(), -10);
  // The holder's exchange goes on; the handler is closing.
  EXPECT_EQ(held.load(), 1);
  EXPECT_EQ(fiscal::Puertos[first_].InUse, 1);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(first_, "*"), -2);
  fiscal::Abort(first_);
  if (!LetUntil(clock, first_fd, [&] { return held.load() != 1; })) clock.RunFree();
  holder.join();
  if (!closer_ended) clock.RunFree();
  closing.join();
  EXPECT_EQ(held.load(), -10);
  EXPECT_EQ(fiscal::Puertos[first_].InUse, 0);
  EXPECT_EQ(fiscal::Puertos[first_].ComHandle.fd, -1);
  EXPECT_EQ(fiscal::OpenComFiscal(1, 0), first_);  // the port is free again
}

// The keep-alive callbacks run inside the exchange too: the calls they make do not wait for it.
int keepalive_numbers = 1;
int keepalive_status = 1;
void AskDuringKeepAlive(int, int handler) {
  int sent = 0, received = 0, command = 0;
  keepalive_numbers = fiscal::ObtenerNumeroDePaquetes(handler, &sent, &received, &command);
  int16_t fiscal_status = 0, printer_status = 0;
  keepalive_status = fiscal::UltimoStatus(handler, &fiscal_status, &printer_status);
  fiscal::SetRcvRetries(fiscal::SetRcvRetries(3));
}

TEST_F(MemoryLink, KeepAliveCallbackCallsTheLinkInsideTheExchange) {
  fiscal::SetKeepAliveHandler(AskDuringKeepAlive);
  replies_ = {
      [](uint8_t seq) { return "\x12" + fiscal_test::Frame(seq, fiscal_test::kStatusBody); }};
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  fiscal::SetKeepAliveHandler(nullptr);
  EXPECT_EQ(keepalive_numbers, 0);
  EXPECT_EQ(keepalive_status, -3);  // its own record is the exchange's: busy, not waited for
}

// With busy-waiting off a thread waits for the lock as for a busy record with it on, but
// without slices: the hook runs only in busy-waiting waits.
std::atomic<int> hook_runs{0};
void CountRuns() { ++hook_runs; }

TEST(Exclusion, AWaitWithoutIdleSlicesRunsNoHook) {
  fiscal::Exclusion e;
  e.Create();
  ASSERT_EQ(e.Enter(false), 0);
  hook_runs = 0;
  fiscal::SetIdleHook(CountRuns);
  int entered = 1;
  std::thread waiter([&] {
    entered = e.Enter(true, false);
    e.Leave();
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));  // five slices' time for the waiter
  EXPECT_EQ(e.Leave(), 0);
  waiter.join();
  fiscal::SetIdleHook(nullptr);
  EXPECT_EQ(entered, 0);
  EXPECT_EQ(hook_runs.load(), 0);
}

}  // namespace
