// The serial layer's read buffer and its wait for the line to drain, on a pseudo-terminal.
#include "platform/serial.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/idle_hook.h"

namespace {

// A raw pseudo-terminal: the test writes on the master, the serial layer reads the slave.
class SerialPty : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    char name[128];
    ASSERT_EQ(ptsname_r(master_, name, sizeof name), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(master_, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(master_, TCSANOW, &t), 0);
    ASSERT_EQ(platform::SerialOpenDevice(name, &line_), 0);
    ASSERT_EQ(platform::SerialSaveSettings(&line_), 0);
    ASSERT_EQ(platform::SerialApplyLineSettings(&line_, 9600), 0);
  }
  void TearDown() override {
    platform::SetOutputQueueProbeForTesting(nullptr);
    platform::SetIdleHook(nullptr);
    platform::SerialClose(&line_);
    if (master_ >= 0) close(master_);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Waits (without a limit the test could miss) until the device holds `count` bytes.
  void AwaitOnDevice(int count) {
    for (;;) {
      int waiting = 0;
      ASSERT_EQ(ioctl(line_.fd, FIONREAD, &waiting), 0);
      if (waiting >= count) return;
      ASSERT_GT(platform::WaitForFd(line_.fd, POLLIN, 10000, false), 0);
    }
  }
  int OnDevice() const {
    int waiting = -1;
    ioctl(line_.fd, FIONREAD, &waiting);
    return waiting;
  }

  int master_ = -1;
  platform::SerialLine line_;
};

// The first byte takes everything the device holds in one read; the rest is handed out from
// the buffer, and the count of waiting bytes still holds it.
TEST_F(SerialPty, OneReadTakesWhatWaitsAndTheCountKeepsIt) {
  const std::string answer = "\x02\x22*\x1C" "0080\x1C" "0600\x03" "01A7";
  Send(answer);
  AwaitOnDevice(static_cast<int>(answer.size()));
  EXPECT_EQ(platform::SerialBytesWaiting(&line_), static_cast<int>(answer.size()));
  std::string got(1, static_cast<char>(platform::SerialReadByte(&line_, 2000, false)));
  EXPECT_EQ(OnDevice(), 0);
  EXPECT_EQ(platform::SerialBytesWaiting(&line_), static_cast<int>(answer.size()) - 1);
  while (got.size() < answer.size()) {
    int c = platform::SerialReadByte(&line_, 2000, false);
    ASSERT_GE(c, 0);
    got += static_cast<char>(c);
  }
  EXPECT_EQ(got, answer);
  EXPECT_EQ(platform::SerialBytesWaiting(&line_), 0);
  // Nothing more: the read ends with its own time-out.
  EXPECT_EQ(platform::SerialReadByte(&line_, 50, false), -1);
}

// More than the buffer holds, with every byte value: all of it, in order.
TEST_F(SerialPty, LongStreamsPassWhole) {
  std::string stream;
  for (size_t i = 0; i < 3 * platform::kSerialReadBuffer + 17; ++i) {
    stream += static_cast<char>((i * 7) & 0xFF);
  }
  Send(stream);
  std::string got;
  while (got.size() < stream.size()) {
    int c = platform::SerialReadByte(&line_, 2000, false);
    ASSERT_GE(c, 0) << got.size();
    got += static_cast<char>(c);
  }
  EXPECT_EQ(got, stream);
  // A new open starts with an empty buffer.
  platform::SerialLine fresh;
  EXPECT_EQ(fresh.next, fresh.end);
}

// The output queue as a real port would report it, one value per look, then empty.
std::vector<int> queue_script;
size_t queue_looks = 0;
int ScriptedQueue(int) {
  int value = queue_looks < queue_script.size() ? queue_script[queue_looks] : 0;
  ++queue_looks;
  if (value < 0) errno = EIO;
  return value;
}

int hook_runs = 0;
std::atomic<int>* abort_on_hook = nullptr;
void CountHookRun() {
  ++hook_runs;
  if (abort_on_hook != nullptr) abort_on_hook->store(1);
}

struct DrainCase {
  const char* name;
  std::vector<int> queue;
  bool busy;
  bool abort_in_hook;
  int result;
  int hook_runs;
  size_t looks;
};

void PrintTo(const DrainCase& c, std::ostream* os) { *os << c.name; }

class SerialDrain : public SerialPty, public ::testing::WithParamInterface<DrainCase> {};

// The wait looks at the queue before each slice, runs the idle hook after each one, and stops
// at once for an abort or a failing look.
TEST_P(SerialDrain, WaitsInSlices) {
  const DrainCase& c = GetParam();
  queue_script = c.queue;
  queue_looks = 0;
  hook_runs = 0;
  std::atomic<int> abort{0};
  abort_on_hook = c.abort_in_hook ? &abort : nullptr;
  platform::SetOutputQueueProbeForTesting(ScriptedQueue);
  platform::SetIdleHook(CountHookRun);
  EXPECT_EQ(platform::SerialDrain(&line_, c.busy, &abort), c.result);
  EXPECT_EQ(hook_runs, c.hook_runs);
  EXPECT_EQ(queue_looks, c.looks);
  abort_on_hook = nullptr;
}

const DrainCase kDrainCases[] = {
    {"EmptyAtOnce", {0}, true, false, 0, 0, 1},
    {"ThreeSlices", {40, 20, 5, 0}, true, false, 0, 3, 4},
    {"NoHookWithoutBusyWaiting", {40, 20, 0}, false, false, 0, 0, 3},
    {"AbortBetweenSlices", {40, 40, 40}, true, true, ECANCELED, 1, 1},
    {"FailingLook", {40, -1}, true, false, EIO, 1, 2},
};

INSTANTIATE_TEST_SUITE_P(Queue, SerialDrain, ::testing::ValuesIn(kDrainCases),
                         [](const ::testing::TestParamInfo<DrainCase>& p) {
                           return std::string(p.param.name);
                         });

// A write on a line with modem lines (a real port) ends by waiting for the queue in slices; on
// a pseudo-terminal it does not wait at all.
TEST_F(SerialPty, WriteOnARealPortWaitsForTheQueue) {
  queue_script = {30, 10, 0};
  queue_looks = 0;
  hook_runs = 0;
  platform::SetOutputQueueProbeForTesting(ScriptedQueue);
  platform::SetIdleHook(CountHookRun);
  EXPECT_EQ(platform::SerialWrite(&line_, "abc", 3, true), 0);
  EXPECT_EQ(queue_looks, 0u);
  line_.modem_control = true;
  EXPECT_EQ(platform::SerialWrite(&line_, "def", 3, true), 0);
  EXPECT_EQ(queue_looks, 3u);
  EXPECT_EQ(hook_runs, 2);
  std::atomic<int> abort{1};
  queue_looks = 0;
  EXPECT_EQ(platform::SerialWrite(&line_, "ghi", 3, true, &abort), ECANCELED);
  line_.modem_control = false;
  std::string sent;
  char buf[16];
  while (sent.size() < 9) {
    ssize_t n = read(master_, buf, sizeof buf);
    ASSERT_GT(n, 0);
    sent.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(sent, "abcdefghi");
}

}  // namespace
