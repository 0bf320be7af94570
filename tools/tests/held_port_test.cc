// Every console tool that talks to a printer holds its port for itself alone while it runs (the
// terminal's exclusive mode), and lets it go when it ends, also without closing the link: on the
// simulated printer's pseudo-terminal, whose other end stays open, the mode would otherwise stay.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "testing/simprinter/simprinter.h"
#include "testing/support/scoped_env.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/started_program.h"

namespace {

struct HeldTool {
  const char* name;
  std::string program;
  std::vector<std::string> args;
};

void PrintTo(const HeldTool& t, std::ostream* os) { *os << t.name; }

const HeldTool kHeldTools[] = {
    {"mirkalo", MIRKALO_PROGRAM, {"-p", "1"}},
    {"trosvane", TROSVANE_PROGRAM, {"-p", "1"}},
    {"belquist", BELQUIST_PROGRAM, {"-p", "1", "-z", "1,1"}},
    {"fandrel", FANDREL_PROGRAM, {"1", "z", "1", "1"}},
    {"wostrel", WOSTREL_PROGRAM, {"1"}},
};

constexpr unsigned char kVersionCommand = 0x7F;

class HeldPort : public ::testing::TestWithParam<HeldTool> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(printer_.StartPty(&error)) << error;
    com_.Set(printer_.SlavePath().c_str());
    // The test's look at the terminal, opened before the tool holds it.
    probe_ = open(printer_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe_, 0);
  }
  void TearDown() override {
    if (probe_ >= 0) close(probe_);
  }

  bool Exclusive() const {
    int on = -1;
    EXPECT_EQ(ioctl(probe_, TIOCGEXCL, &on), 0);
    return on == 1;
  }

  testsupport::ScratchDir scratch_;
  testsupport::ScopedEnv com_{"FISCAL_COM1"};
  testsupport::ScopedEnv baud_{"FISCAL_BAUD1", nullptr};
  simprinter::SimPrinter printer_;
  int probe_ = -1;
};

// Held while the printer holds its answer to the version request, which every tool asks for once
// its port is open; let go once the tool has ended, however the run ended.
TEST_P(HeldPort, IsTheToolsAloneWhileItRunsAndFreeAfter) {
  printer_.AddFault(simprinter::FaultRule(simprinter::Fault::kHeldAnswer).OnCommand(kVersionCommand));
  const pid_t pid = testsupport::StartProgram(GetParam().program, GetParam().args);
  ASSERT_GT(pid, 0);
  const bool asked = testsupport::WaitUntil([&] {
    for (const std::string& command : printer_.Commands()) {
      if (!command.empty() && static_cast<unsigned char>(command[0]) == kVersionCommand) return true;
    }
    return false;
  });
  const bool held = Exclusive();
  printer_.ReleaseHeldAnswer();
  const int status = testsupport::WaitProgram(pid);
  ASSERT_TRUE(asked);
  EXPECT_TRUE(held);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_FALSE(Exclusive());
}

INSTANTIATE_TEST_SUITE_P(Tools, HeldPort, ::testing::ValuesIn(kHeldTools),
                         [](const ::testing::TestParamInfo<HeldTool>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
