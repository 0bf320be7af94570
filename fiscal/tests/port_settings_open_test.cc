// A serial port opened from the settings files alone, with no variable: the printer they name is
// reached at the rate they name; a value that cannot be taken is refused before a byte is sent,
// naming the file and its line; and every line about the port says which file its device and its
// rate came from. The simulated printer's silences take their time from a driven clock.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "fiscal/fiscal_link.h"
#include "platform/port_settings.h"
#include "platform/serial_failure.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/driven_clock.h"
#include "testing/support/line_rate_texts.h"
#include "testing/support/port_files.h"
#include "testing/support/scoped_env.h"
#include "testing/support/scratch_dir.h"

namespace {

std::vector<std::string> Heard;
void Hear(const char* line) { Heard.emplace_back(line); }

// A case's name, for the cases of a table.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<std::remove_cvref_t<Case>>& info) {
  return info.param.name;
}

class SettingsOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(printer_.StartPty(&error)) << error;
    Heard.clear();
    fiscal::SetMessageHandler(Hear);
    fiscal::SetModoEpson(1);
    fiscal::ProtocolMode(0);
    platform::SetSystemFileOwnerForTesting(geteuid());
    std::filesystem::create_directory(dev_);
    platform::SetDeviceFolderForTesting(dev_.c_str());
  }
  void TearDown() override {
    if (handler_ >= 0) fiscal::CloseComFiscal(handler_);
    fiscal::SetMessageHandler(nullptr);
    platform::SetSystemFileOwnerForTesting(0);
    platform::SetDeviceFolderForTesting(nullptr);
  }

  void PrinterAt(long rate) {
    printer_.Update([rate](simprinter::PrinterState& s) { s.line_rate = rate; });
  }
  std::string Pty() const { return printer_.SlavePath(); }

  testsupport::ScratchDir dir_;
  testsupport::PortFiles files_{dir_.path()};
  std::string dev_ = (dir_.path() / "dev").string();
  simprinter::SimPrinter printer_;
  testsupport::DrivenClock clock_{[this] { return printer_.Quiet(); }};
  testsupport::ScopedEnv com_{"FISCAL_COM1", nullptr};
  testsupport::ScopedEnv baud_{"FISCAL_BAUD1", nullptr};
  int handler_ = -1;
};

TEST_F(SettingsOpen, ReachesThePrinterOfTheUsersFileAtItsRate) {
  PrinterAt(19200);
  files_.WriteUser("[Puertos]\nCOM1=" + Pty() + "\nBAUD1=19200\n");
  handler_ = fiscal::OpenComFiscal(1, 0);
  ASSERT_EQ(handler_, 0);
  EXPECT_EQ(fiscal::InitFiscal(handler_), 0);
  EXPECT_EQ(Heard, std::vector<std::string>{});
}

// A value refused as the variable's would be, and the file's own rule for a device: refused
// before the port is opened, in a line that names the file, the line and the key.
struct Refused {
  const char* name;
  std::string user;  // the user's file, with @ for the printer's device
  std::string line;  // after "<file>, línea "
};

const Refused kRefused[] = {
    {"NoRate", "[Puertos]\nCOM1=@\n; velocidad\nBAUD1=9601\n",
     "4: BAUD1 = '9601' no es una velocidad v\xA0lida (1200, 2400, 4800, 9600, 19200, 38400, "
     "57600, 115200 o auto)"},
    {"ControlBytesAreShownEscaped", "[Puertos]\nCOM1=@\nBAUD1=19200\x1b[2J\n",
     "3: BAUD1 = '19200\\x1b[2J' no es una velocidad v\xA0lida (1200, 2400, 4800, 9600, 19200, "
     "38400, 57600, 115200 o auto)"},
    {"ARelativeDevice", "[Puertos]\nCOM1=ttyUSB0\n", "2: COM1 = 'ttyUSB0' no es una ruta absoluta"},
};

class RefusedSetting : public SettingsOpen, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedSetting, IsRefusedBeforeAByteIsSent) {
  std::string user = GetParam().user;
  if (const size_t at = user.find('@'); at != std::string::npos) user.replace(at, 1, Pty());
  files_.WriteUser(user);
  std::filesystem::create_directories(dir_.path() / "ttyUSB0");  // what a relative path would open
  EXPECT_EQ(fiscal::OpenComFiscal(1, 0), -1);
  EXPECT_EQ(Heard, std::vector<std::string>{files_.UserPath() + ", l\xA1nea " + GetParam().line});
  EXPECT_TRUE(printer_.Log().empty());
  EXPECT_EQ(fiscal::ReOpenComFiscal(1), -7);
}

INSTANTIATE_TEST_SUITE_P(Values, RefusedSetting, ::testing::ValuesIn(kRefused),
                         CaseName<decltype(kRefused[0])>);

// The system's file names a device that is not there: the line says where the name came from.
TEST_F(SettingsOpen, AMissingDeviceNamesTheFileItCameFrom) {
  const std::string missing = (dir_.path() / "ttyUSB5").string();
  files_.WriteSystem("[Puertos]\nCOM1=" + missing + "\n");
  EXPECT_EQ(fiscal::OpenComFiscal(1, 0), -1);
  ASSERT_FALSE(Heard.empty());
  EXPECT_EQ(Heard[0], "No se puede abrir el puerto 1 (" + missing + ", de " + files_.SystemPath() +
                          "): No such file or directory");
}

// A printer that does not hear the rate the system's file sets: the port's line names the file
// of its device and the file and rate of its line, and the hint names the key in that file.
TEST_F(SettingsOpen, ASilentPrinterIsToldWithWhereItsDeviceAndRateCameFrom) {
  PrinterAt(9600);
  files_.WriteUser("[Puertos]\nCOM1=" + Pty() + "\n");
  files_.WriteSystem("[Puertos]\nBAUD1=19200\n");
  handler_ = fiscal::OpenComFiscal(1, 0);
  ASSERT_EQ(handler_, 0);
  fiscal::SetCmdRetries(1);
  fiscal::SetSndRetries(1);
  fiscal::SetRcvRetries(1);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);
  EXPECT_EQ(Heard, (std::vector<std::string>{
                       "El puerto 1 (" + Pty() + ", de " + files_.UserPath() +
                           ") se abri\xA2, pero el impresor no responde: revise que est\x82 "
                           "encendido, el cable y la velocidad (19200 baudios, de " +
                           files_.SystemPath() + ")",
                       "Si el impresor usa otra velocidad, BAUD1=auto en " + files_.SystemPath() +
                           " (o FISCAL_BAUD1=auto) la busca"}));
}

// With no rate anywhere, the hint names the user's file, where the user may write.
TEST_F(SettingsOpen, TheHintOfTheDefaultRateNamesTheUsersFile) {
  PrinterAt(19200);
  files_.WriteUser("[Puertos]\nCOM1=" + Pty() + "\n");
  handler_ = fiscal::OpenComFiscal(1, 0);
  ASSERT_EQ(handler_, 0);
  EXPECT_EQ(fiscal::InitFiscal(handler_), -4);
  ASSERT_EQ(Heard.size(), 2u);
  EXPECT_EQ(Heard[1] + "\n", testsupport::RateHint(1, files_.UserPath()));
}

TEST_F(SettingsOpen, AutoFromAFileSaysWhereItWasAsked) {
  PrinterAt(115200);
  files_.WriteUser("[Puertos]\nCOM1=" + Pty() + "\nBAUD1=Auto\n");
  handler_ = fiscal::OpenComFiscal(1, 0);
  ASSERT_EQ(handler_, 0);
  EXPECT_EQ(fiscal::InitFiscal(handler_), 0);
  EXPECT_EQ(Heard, std::vector<std::string>{"Impresor encontrado a 115200 baudios (auto, de " +
                                            files_.UserPath() + ")"});
}

// The variables still come first: the files give what they leave open.
TEST_F(SettingsOpen, TheVariablesComeFirst) {
  PrinterAt(19200);
  files_.WriteUser("[Puertos]\nCOM1=/nonexistent/tty\nBAUD1=1200\n");
  com_.Set(Pty().c_str());
  baud_.Set("19200");
  handler_ = fiscal::OpenComFiscal(1, 0);
  ASSERT_EQ(handler_, 0);
  EXPECT_EQ(fiscal::InitFiscal(handler_), 0);
  EXPECT_EQ(Heard, std::vector<std::string>{});
}

// A system's file that others may write is not read: its rate does not count, one line says so,
// and the port opens at the rate that is left (the printer's, 9600).
TEST_F(SettingsOpen, ASystemFileWritableByOthersIsIgnoredWithItsLine) {
  PrinterAt(9600);
  files_.WriteUser("[Puertos]\nCOM1=" + Pty() + "\n");
  files_.WriteSystem("[Puertos]\nBAUD1=19200\n", 0666);
  handler_ = fiscal::OpenComFiscal(1, 0);
  ASSERT_EQ(handler_, 0);
  EXPECT_EQ(fiscal::InitFiscal(handler_), 0);
  ASSERT_EQ(Heard.size(), 1u);
  EXPECT_EQ(Heard[0].rfind("No se lee " + files_.SystemPath() + ": otros usuarios pueden escribirlo", 0), 0u)
      << Heard[0];
}

// The files are read at every open: settings saved while a program runs count from its next.
TEST_F(SettingsOpen, SettingsSavedMeanwhileCountAtTheNextOpen) {
  PrinterAt(19200);
  files_.WriteUser("[Puertos]\nCOM1=" + Pty() + "\n");
  handler_ = fiscal::OpenComFiscal(1, 0);
  ASSERT_EQ(handler_, 0);
  fiscal::CloseComFiscal(handler_);
  files_.WriteUser("[Puertos]\nCOM1=" + Pty() + "\nBAUD1=19200\n");
  handler_ = fiscal::OpenComFiscal(1, 0);
  ASSERT_EQ(handler_, 0);
  EXPECT_EQ(fiscal::InitFiscal(handler_), 0);
}

}  // namespace
