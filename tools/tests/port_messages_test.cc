// Every console tool that talks to a printer, when its port does not open or its printer does
// not answer: the line that says why (with what to do about it) on the standard error, before the
// tool's usual failure and with its usual exit status. Each tool runs as a user runs it, on port
// 1, which names a file, a pseudo-terminal or the simulated printer of the test's own. A value of
// FISCAL_BAUD1 that is no rate is refused before the port is touched, in the locale's charset.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "host/tests/printer_fields.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/adapter_line.h"
#include "testing/support/console_locales.h"
#include "testing/support/line_rate_texts.h"
#include "testing/support/outside_user.h"
#include "testing/support/pseudo_terminal.h"
#include "testing/support/run_program.h"
#include "testing/support/scoped_env.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/started_program.h"

namespace {

using testsupport::ReadAll;

struct Tool {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  int status;
  bool fails_on_stderr;  // its own failure line goes to the standard error (else the output)
  std::string not_opened;  // its own failure when the port does not open
  std::string silent;      // and when the printer does not answer
  std::string damaged;     // and when its answers come damaged however often they are resent
};

void PrintTo(const Tool& t, std::ostream* os) { *os << t.name; }

const std::string kFandrelFailure = std::string(FANDREL_PROGRAM) + ": Error de ejecucion en comando (";
const char kFandrelFunction[] = "\nFunction: HostInterface::HostInterface(unsigned int))\n";

const char kConnection[] = "Error de conexi\xA2n\n";
const char kCommunication[] = "Error de comunicaciones\n";
const char kWostrelFailure[] = "Error abriendo puerto 1\n";

const Tool kTools[] = {
    {"mirkalo", MIRKALO_PROGRAM, {"-p", "1"}, 6, true, kConnection, kConnection, kConnection},
    {"trosvane", TROSVANE_PROGRAM, {"-p", "1"}, 6, true, kConnection, kConnection, kConnection},
    {"belquist", BELQUIST_PROGRAM, {"-p", "1"}, 1, true, kCommunication, kCommunication,
     kCommunication},
    {"fandrel", FANDREL_PROGRAM, {"1", "z", "1", "1"}, 2, false,
     kFandrelFailure + "Error abriendo puerto" + kFandrelFunction,
     kFandrelFailure + "El controlador fiscal no responde" + kFandrelFunction,
     kFandrelFailure + "El controlador fiscal responde con datos da\xA4" "ados" + kFandrelFunction},
    {"wostrel", WOSTREL_PROGRAM, {"1"}, 1, false, kWostrelFailure, kWostrelFailure, kWostrelFailure},
};

enum class Port {
  kMissing,
  kNoTerminal,
  kOutsideTheGroup,
  kHeld,
  kSilentPrinter,
  kDamagedAnswers,
  kRefusedAfterAnAnswer,
  kSilentAfterAnAnswer,
};

struct PortCase {
  const char* name;
  Port port;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

const PortCase kPorts[] = {
    {"Missing", Port::kMissing},
    {"NoTerminal", Port::kNoTerminal},
    {"OutsideTheGroup", Port::kOutsideTheGroup},
    {"Held", Port::kHeld},
    {"SilentPrinter", Port::kSilentPrinter},
    // The printer answers, at the line's rate, but every answer comes damaged.
    {"DamagedAnswers", Port::kDamagedAnswers},
    // The printer answers the check's first request, then refuses every request (NAK), or says
    // nothing more: the link has nothing to say, the check says why.
    {"RefusedAfterAnAnswer", Port::kRefusedAfterAnAnswer},
    {"SilentAfterAnAnswer", Port::kSilentAfterAnAnswer},
};

// What the printer of a case does to the status requests.
simprinter::FaultRule StatusFault(Port port) {
  using simprinter::Fault;
  using simprinter::FaultRule;
  switch (port) {
    case Port::kSilentPrinter:
      return FaultRule(Fault::kSilence).Times(simprinter::kForever);
    case Port::kRefusedAfterAnAnswer:
      return FaultRule(Fault::kNakInsteadOfAnswer).OnCommand('*').From(2).Times(simprinter::kForever);
    case Port::kSilentAfterAnAnswer:
      return FaultRule(Fault::kSilence).OnCommand('*').From(2).Times(simprinter::kForever);
    default:
      return printertest::DamagedStatusAnswers();
  }
}

bool HasPrinter(Port port) {
  return port == Port::kSilentPrinter || port == Port::kDamagedAnswers ||
         port == Port::kRefusedAfterAnAnswer || port == Port::kSilentAfterAnAnswer;
}

class PortMessages : public ::testing::TestWithParam<std::tuple<Tool, PortCase>> {
 protected:
  void SetUp() override {
    const Port port = std::get<1>(GetParam()).port;
    if (port == Port::kOutsideTheGroup) ChangeToNobody();
    if (IsSkipped()) return;
    if (port == Port::kMissing) path_ = (scratch_.path() / "ttyUSB0").string();
    if (port == Port::kNoTerminal) {
      path_ = (scratch_.path() / "puerto.txt").string();
      std::ofstream(path_) << "no es un terminal\n";
    }
    if (port == Port::kOutsideTheGroup || port == Port::kHeld) {
      ASSERT_TRUE(pty_.ok());
      path_ = pty_.path();
    }
    if (port == Port::kOutsideTheGroup) {
      ASSERT_EQ(chown(path_.c_str(), 0, user_->dialout), 0);
      ASSERT_EQ(chmod(path_.c_str(), 0660), 0);
    }
    if (port == Port::kHeld) {
      holder_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(holder_, 0);
      ASSERT_EQ(flock(holder_, LOCK_EX | LOCK_NB), 0);
    }
    if (HasPrinter(port)) {
      printer_ = std::make_unique<simprinter::SimPrinter>();
      std::string error;
      ASSERT_TRUE(printer_->StartPty(&error)) << error;
      printer_->AddFault(StatusFault(port));
      path_ = printer_->SlavePath();
    }
    com_.Set(path_.c_str());
  }
  void TearDown() override {
    if (holder_ >= 0) close(holder_);
  }

  // The test runs as root: the tool runs as nobody, outside the group dialout, in a folder it may
  // write its logs in.
  void ChangeToNobody() {
    std::string why;
    user_ = testsupport::FindOutsideUser(&why);
    if (!user_) GTEST_SKIP() << why;
    ASSERT_EQ(chmod(scratch_.path().c_str(), 0777), 0);
    if (!testsupport::UserMayReach(*user_, std::get<0>(GetParam()).program, X_OK) ||
        !testsupport::UserMayReach(*user_, scratch_.path().string(), W_OK | X_OK)) {
      GTEST_SKIP() << "nobody cannot reach the tool or the scratch folder: a folder above them "
                      "is closed to other users";
    }
  }

  // The tool's exit status (-1 when it did not exit); its output in `out_`.
  int Run(const Tool& tool) {
    const int out = open("stdout.txt", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const std::optional<testsupport::OutsideUser> user = user_;
    const pid_t pid = testsupport::StartProgram(tool.program, tool.args, out, 0, [user] {
      if (user && !testsupport::BecomeOutsideUser(*user)) _exit(125);
    });
    const int status = testsupport::WaitProgram(pid);
    close(out);
    out_ = ReadAll("stdout.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The lines that tell why, in order.
  std::string Lines() const {
    const std::string opening = "No se puede abrir el puerto 1 (" + path_ + ", de FISCAL_COM1): ";
    switch (std::get<1>(GetParam()).port) {
      case Port::kMissing:
        return opening + "No such file or directory\n" + testsupport::kAdapterMark;
      case Port::kNoTerminal:
        return opening + "no es un puerto serie\n";
      case Port::kOutsideTheGroup:
        return opening + "Permission denied\nEl usuario nobody no est\xA0 en el grupo dialout de " +
               path_ + ": sudo usermod -aG dialout nobody, y vuelva a entrar\n";
      case Port::kHeld:
        return opening + "Device or resource busy\n" + path_ + " est\xA0 en uso por otro programa\n";
      case Port::kSilentPrinter:
        return testsupport::SilentPrinter(1, path_) + testsupport::RateHint(1);
      case Port::kDamagedAnswers:
        // In the place of both the line that the printer does not answer and the rate hint.
        return testsupport::kDamagedAnswers;
      case Port::kRefusedAfterAnAnswer:
        return testsupport::kDamagedAnswers;
      case Port::kSilentAfterAnAnswer:
        return "El controlador fiscal no responde\n";
    }
    return "";
  }

  // The tool's own failure line for the case.
  std::string Failure(const Tool& tool) const {
    switch (std::get<1>(GetParam()).port) {
      case Port::kSilentPrinter:
      case Port::kSilentAfterAnAnswer:
        return tool.silent;
      case Port::kDamagedAnswers:
      case Port::kRefusedAfterAnAnswer:
        return tool.damaged;
      default:
        return tool.not_opened;
    }
  }

  testsupport::ScratchDir scratch_;
  testsupport::ScopedEnv com_{"FISCAL_COM1"};
  testsupport::ScopedEnv baud_{"FISCAL_BAUD1", nullptr};
  testsupport::ScopedEnv locale_{"LC_ALL", "C"};
  std::unique_ptr<simprinter::SimPrinter> printer_;
  std::string path_;
  std::string out_;
  testsupport::PseudoTerminal pty_;
  int holder_ = -1;
  std::optional<testsupport::OutsideUser> user_;  // the tool runs as this user when set
};

// The tool's own failure stays as it was, after the lines; belquist's usage text follows its
// failure line as ever.
TEST_P(PortMessages, TheLinesComeBeforeTheToolsUsualFailure) {
  const Tool& tool = std::get<0>(GetParam());
  const std::string failure = Failure(tool);
  EXPECT_EQ(Run(tool), tool.status);
  const std::string err = testsupport::MarkAdapterLine(ReadAll("stderr.txt"));
  if (tool.fails_on_stderr) {
    EXPECT_EQ(err.substr(0, Lines().size() + failure.size()), Lines() + failure) << err;
    EXPECT_EQ(out_, "");
  } else {
    EXPECT_EQ(err, Lines());
    EXPECT_EQ(out_, failure);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, PortMessages, ::testing::Combine(::testing::ValuesIn(kTools), ::testing::ValuesIn(kPorts)),
    [](const ::testing::TestParamInfo<std::tuple<Tool, PortCase>>& p) {
      return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
    });

// A value of FISCAL_BAUD1 that is no rate, with an escape sequence in it.
class RateRefusal : public ::testing::TestWithParam<std::tuple<Tool, testsupport::ConsoleLocale>> {
 protected:
  testsupport::ScratchDir scratch_;
  // A device that is never opened: the refusal comes first.
  testsupport::ScopedEnv com_{"FISCAL_COM1", "ttyUSB0"};
  testsupport::ScopedEnv baud_{"FISCAL_BAUD1", "19200\x1b[2J"};
};

// The refusal, its escape shown as such, and the tool's failure at the port's open, each in the
// locale's charset, with the tool's exit status.
TEST_P(RateRefusal, FollowsTheLocale) {
  const auto& [tool, locale] = GetParam();
  testsupport::InLocale in(locale);
  std::string args;
  for (const std::string& arg : tool.args) args += " " + arg;
  const testsupport::Outcome r = testsupport::RunProgram(tool.program, args);
  EXPECT_EQ(r.status, tool.status);
  const std::string refusal = testsupport::RateRefusal(1, "19200\\x1b[2J");
  const std::string err = ReadAll("stderr.txt");
  if (tool.fails_on_stderr) {
    const std::string expected = testsupport::Shown(refusal + tool.not_opened, locale);
    EXPECT_EQ(err.substr(0, expected.size()), expected) << err;
    EXPECT_EQ(r.out, "");
  } else {
    EXPECT_EQ(err, testsupport::Shown(refusal, locale));
    EXPECT_EQ(r.out, testsupport::Shown(tool.not_opened, locale));
  }
  EXPECT_FALSE(std::filesystem::exists("ttyUSB0"));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, RateRefusal,
    ::testing::Combine(::testing::ValuesIn(kTools), ::testing::ValuesIn(testsupport::kConsoleLocales)),
    [](const ::testing::TestParamInfo<std::tuple<Tool, testsupport::ConsoleLocale>>& p) {
      return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
    });

}  // namespace
