// What the user is told when a serial device does not open: the reason of each kind of failure,
// the USB serial devices of a device folder of the test's own, and, for a user outside the
// device's group, how to join it (run in a child process that has become an unprivileged user).
#include "platform/serial_failure.h"

#include <locale.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/serial.h"
#include "testing/support/outside_user.h"
#include "testing/support/pseudo_terminal.h"
#include "testing/support/scratch_dir.h"

namespace {

std::vector<std::string> Heard;
void Hear(const char* line) { Heard.emplace_back(line); }

// The lines said while `run` runs.
template <typename Run>
std::vector<std::string> LinesOf(Run run) {
  Heard.clear();
  platform::SetMessageSink(Hear);
  run();
  platform::SetMessageSink(nullptr);
  return Heard;
}

class SerialFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetDeviceFolderForTesting(dev_.c_str()); }
  void TearDown() override { platform::SetDeviceFolderForTesting(nullptr); }

  void Touch(const std::string& name) {
    const std::filesystem::path path = scratch_.path() / "dev" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path).put('\n');
  }

  testsupport::ScratchDir scratch_;
  std::string dev_ = (scratch_.path() / "dev").string();
};

// What follows the reason's line.
enum class Then { kNothing, kNoDevices, kInUse };

struct ReasonCase {
  const char* name;
  int error;
  const char* reason;
  Then then;
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class Reasons : public SerialFailureTest, public ::testing::WithParamInterface<ReasonCase> {};

// With no USB serial device in the folder, a missing device's line says there are none.
TEST_P(Reasons, TheReasonAndWhatToDo) {
  const ReasonCase& c = GetParam();
  std::vector<std::string> expected = {
      std::string("No se puede abrir el puerto 2 (/dev/ttyUSB3): ") + c.reason};
  if (c.then == Then::kNoDevices) {
    expected.push_back("No hay ning\xA3n adaptador serie USB conectado (" + dev_ +
                       "/serial/by-id/*, " + dev_ + "/ttyUSB*, " + dev_ + "/ttyACM*)");
  } else if (c.then == Then::kInUse) {
    expected.push_back("/dev/ttyUSB3 est\xA0 en uso por otro programa");
  }
  EXPECT_EQ(LinesOf([&] { platform::SaySerialOpenFailure(2, "/dev/ttyUSB3", c.error); }), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Reasons,
    ::testing::Values(
        ReasonCase{"Missing", ENOENT, "No such file or directory", Then::kNoDevices},
        ReasonCase{"NoDeviceBehindTheNode", ENXIO, "No such device or address", Then::kNoDevices},
        ReasonCase{"NoDevice", ENODEV, "No such device", Then::kNoDevices},
        ReasonCase{"NoTerminal", ENOTTY, "no es un puerto serie", Then::kNothing},
        ReasonCase{"Locked", EWOULDBLOCK, "Device or resource busy", Then::kInUse},
        ReasonCase{"Exclusive", EBUSY, "Device or resource busy", Then::kInUse},
        // No advice about a device that is not there to look at (nor for root, whom no group
        // would let in).
        ReasonCase{"Refused", EACCES, "Permission denied", Then::kNothing},
        ReasonCase{"OtherFailure", EIO, "Input/output error", Then::kNothing}),
    [](const ::testing::TestParamInfo<ReasonCase>& i) { return std::string(i.param.name); });

// A device path from the environment, controls and all: every line shows it escaped.
TEST_F(SerialFailureTest, APathWithControlsIsShownEscapedInEveryLine) {
  const std::vector<std::string> expected = {
      "No se puede abrir el puerto 2 (/dev/ttyUSB3\\x1b]0;x\\x07): Device or resource busy",
      "/dev/ttyUSB3\\x1b]0;x\\x07 est\xA0 en uso por otro programa"};
  EXPECT_EQ(LinesOf([] { platform::SaySerialOpenFailure(2, "/dev/ttyUSB3\x1b]0;x\x07", EBUSY); }),
            expected);
}

// The devices the user may name instead, in order: by-id names first, then ttyUSB*, then
// ttyACM*; other terminals are no USB adapters.
TEST_F(SerialFailureTest, AMissingDeviceListsTheUsbSerialDevicesThere) {
  for (const char* name : {"ttyUSB1", "ttyS0", "ttyACM0", "tty", "ttyUSB0", "serial/by-id/usb-FTDI_A1-if00-port0"}) {
    Touch(name);
  }
  const std::vector<std::string> expected = {
      "No se puede abrir el puerto 1 (/dev/ttyUSB7): No such file or directory",
      "Adaptadores serie USB conectados: " + dev_ + "/serial/by-id/usb-FTDI_A1-if00-port0, " + dev_ +
          "/ttyUSB0, " + dev_ + "/ttyUSB1, " + dev_ + "/ttyACM0"};
  EXPECT_EQ(LinesOf([] { platform::SaySerialOpenFailure(1, "/dev/ttyUSB7", ENOENT); }), expected);
}

// The system's texts stay those of the C locale whatever locale the program took up: tried in a
// Spanish locale made from the locale sources into the scratch folder and found through LOCPATH,
// in which the C library's own texts are Spanish. Asked in a process of its own: the C library
// keeps for good what it reads of LOCPATH.
TEST(SystemReasonTest, IsTheCLocalesTextWhateverTheLocale) {
  testsupport::ScratchDir scratch;
  const std::string made = scratch.path().string();
  const std::string command =
      "localedef -i es_PA -f UTF-8 '" + made + "/es_PA.UTF-8' >'" + made + "/localedef.txt' 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot make es_PA here";
  constexpr int kNoLocale = 3, kNoSpanishTexts = 4;
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("LOCPATH", made.c_str(), 1);
    setenv("LC_ALL", "es_PA.UTF-8", 1);
    setenv("LANGUAGE", "es", 1);
    if (setlocale(LC_ALL, "") == nullptr) _exit(kNoLocale);
    if (std::string(strerror(EACCES)) == "Permission denied") _exit(kNoSpanishTexts);
    const bool english = platform::SystemReason(EACCES) == "Permission denied" &&
                         platform::SystemReason(ENOENT) == "No such file or directory";
    _exit(english ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_NE(WEXITSTATUS(status), kNoLocale) << "the locale made does not load";
  if (WEXITSTATUS(status) == kNoSpanishTexts) {
    GTEST_SKIP() << "the C library's Spanish texts are not installed (libc-l10n)";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A pseudo-terminal made the group's and opened, in a child process, by an unprivileged user:
// what the user is told about it.
class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    user_ = testsupport::FindOutsideUser(&why);
    if (!user_) GTEST_SKIP() << why;
    ASSERT_TRUE(pty_.ok());
    // The user reads the test's group file and follows its links to the device.
    ASSERT_EQ(chmod(scratch_.path().c_str(), 0755), 0);
    if (!testsupport::UserMayReach(*user_, scratch_.path().string(), R_OK | X_OK)) {
      GTEST_SKIP() << "nobody cannot reach the scratch folder: a folder above it is closed to "
                      "other users";
    }
  }

  void Device(gid_t group, mode_t mode) {
    ASSERT_EQ(chown(path_.c_str(), 0, group), 0);
    ASSERT_EQ(chmod(path_.c_str(), mode), 0);
  }

  // What opening the device says, as the user nobody with `groups` as its supplementary groups.
  std::vector<std::string> OpenedByNobody(const std::vector<gid_t>& groups) {
    return OpenedByNobody(groups, path_);
  }
  std::vector<std::string> OpenedByNobody(const std::vector<gid_t>& groups, const std::string& path) {
    int out[2];
    if (pipe(out) != 0) return {"pipe failed"};
    const pid_t pid = fork();
    if (pid == 0) {
      close(out[0]);
      if (!testsupport::BecomeOutsideUser(*user_, groups)) _exit(2);
      platform::SerialLine line;
      const int error = platform::SerialOpenDevice(path.c_str(), &line);
      std::string said;
      for (const std::string& l : LinesOf([&] { platform::SaySerialOpenFailure(1, path, error); })) {
        said += l + "\n";
      }
      const bool written = write(out[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
      _exit(written ? 0 : 3);
    }
    close(out[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = said.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(said.substr(at, end - at));
    }
    return lines;
  }

  std::string Refused() const {
    return "No se puede abrir el puerto 1 (" + path_ + "): Permission denied";
  }

  testsupport::ScratchDir scratch_;
  std::optional<testsupport::OutsideUser> user_;
  testsupport::PseudoTerminal pty_;
  const std::string& path_ = pty_.path();
};

TEST_F(AccessTest, AUserOutsideTheDevicesGroupIsToldHowToJoinIt) {
  Device(user_->dialout, 0660);
  const std::vector<std::string> expected = {
      Refused(), "El usuario nobody no est\xA0 en el grupo dialout de " + path_ +
                     ": sudo usermod -aG dialout nobody, y vuelva a entrar"};
  EXPECT_EQ(OpenedByNobody({}), expected);
}

// A user whom the group database lists in the group already, whose session began before: a new
// session is what it takes, not the command that adds the user again.
TEST_F(AccessTest, AUserListedInTheGroupIsToldToStartANewSession) {
  Device(user_->dialout, 0660);
  const std::string groups = (scratch_.path() / "group").string();
  std::ofstream(groups) << "root:x:0:\nusers:x:100:tienda\ndialout:x:" << user_->dialout
                        << ":tienda,nobody\n";
  platform::SetGroupFileForTesting(groups.c_str());
  const std::vector<std::string> said = OpenedByNobody({});
  platform::SetGroupFileForTesting(nullptr);
  const std::vector<std::string> expected = {
      Refused(), "El usuario nobody ya est\xA0 en el grupo dialout, pero esta sesi\xA2n todav\xA1"
                 "a no: vuelva a entrar"};
  EXPECT_EQ(said, expected);
}

// Joining the group would not help: a device closed to its group, one whose group may only read
// it or only write it (a console typed for a serial port), one of root's group (which no one is
// sent to join), a user already in the group.
TEST_F(AccessTest, NoAdviceWhereTheGroupWouldNotHelp) {
  for (const mode_t mode : {0600, 0640, 0620}) {
    Device(user_->dialout, mode);
    EXPECT_EQ(OpenedByNobody({}), std::vector<std::string>{Refused()}) << std::oct << mode;
  }
  Device(0, 0660);
  EXPECT_EQ(OpenedByNobody({}), std::vector<std::string>{Refused()});
  Device(user_->dialout, 0600);
  EXPECT_EQ(OpenedByNobody({user_->dialout}), std::vector<std::string>{Refused()});
}

TEST_F(AccessTest, ADeviceNamedWithControlsIsNamedWithThemEscaped) {
  Device(user_->dialout, 0660);
  const std::string named = (scratch_.path() / "puerto").string() + "\x1b[2J";
  ASSERT_EQ(symlink(path_.c_str(), named.c_str()), 0);
  const std::string shown = (scratch_.path() / "puerto").string() + "\\x1b[2J";
  const std::vector<std::string> expected = {
      "No se puede abrir el puerto 1 (" + shown + "): Permission denied",
      "El usuario nobody no est\xA0 en el grupo dialout de " + shown +
          ": sudo usermod -aG dialout nobody, y vuelva a entrar"};
  EXPECT_EQ(OpenedByNobody({}, named), expected);
}

}  // namespace
