// Exchanges on several handlers from several threads: the process's exchange lock runs them one
// at a time, so that every answer is its own command's, without ever making a thread wait for
// itself or for a thread that waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fiscal/exchange_lock.h"
#include "fiscal/exclusion.h"
#include "fiscal/fiscal_link.h"
#include "fiscal/tests/link_test_util.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/scoped_env.h"
#include "testing/support/started_program.h"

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

// One thread's exchanges on its handler: the two questions in turn, from `first` on. Between its
// calls the thread holds no lock, whatever the other thread does meanwhile: a lock whose count of
// nested takes were the process's, not each thread's, would have this thread hold it while the
// other one's exchange runs, and let the two exchanges run at once.
struct Worker {
  int handler = -1;
  const std::vector<Asked>* asked = nullptr;
  size_t first = 0;
  int wrong = 0;
  int failed = 0;
  int held_between_calls = 0;
  std::string first_wrong;

  void Run() {
    char answer[fiscal::kAnswerBufferSize];
    for (int i = 0; i < kExchanges; ++i) {
      if (fiscal::ExchangeLock::HeldHere()) ++held_between_calls;
      const Asked& q = (*asked)[(first + static_cast<size_t>(i)) % asked->size()];
      if (fiscal::MandaPaqueteFiscal(handler, q.command.c_str()) != 0 ||
          fiscal::UltimaRespuesta(handler, answer) != 0) {
        ++failed;
      } else if (q.answer != answer && wrong++ == 0) {
        first_wrong = answer;
      }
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
  EXPECT_EQ(a.held_between_calls, 0);
  EXPECT_EQ(b.held_between_calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, TwoThreads,
                         ::testing::Combine(::testing::Values(simprinter::Mode::kEpson,
                                                              simprinter::Mode::kNormal),
                                            ::testing::Values(Transport::kPty, Transport::kTcp)),
                         TwoThreadsName);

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

// A thread that waits for another thread's exchange waits in idle slices, as it waits for its
// own line: the exchange's thread parks in its hook until the waiting thread's hook has run.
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

TEST_F(TwoPorts, AThreadWaitingForAnotherThreadsExchangeRunsItsIdleHook) {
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
    waited = fiscal::MandaPaqueteFiscal(second_, "*");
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
  EXPECT_EQ(waited.load(), 0);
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
