/*
 * Tests how a port's device and serial rate are chosen, and how the ports file is read and edited.
 * PortSettingsOf takes each of the two values separately, from the FISCAL_COMn or FISCAL_BAUDn
 * variable, then the user's file, then the system's file, then a default. It records where each
 * value came from and adds a note for any file it would not or could not read. The system's file
 * is read only when its owner and mode pass the check. ReadPortsText and PortsTextWith are tested
 * on texts alone, and SerialRateFromText on rate words.
 */
#include "platform/port_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "testing/support/port_files.h"
#include "testing/support/scoped_env.h"
#include "testing/support/scratch_dir.h"

namespace {

using platform::PortSettings;
using platform::SettingSource;
using Kind = platform::SettingSource::Kind;
using testsupport::ScopedEnv;

// A case's name, for the cases of a table.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<std::remove_cvref_t<Case>>& info) {
  // decltype of a table's element is a const reference, so both are stripped to match the suite's
  // parameter type.
  return info.param.name;
}

// A scratch folder with both files of its own, port 3's variables unset, and the system's file
// owned, as far as the test may tell, by the one who must own it.
class PortSettingsTest : public ::testing::Test {
 protected:
  // The owner the system's file must have is set to the test's own uid, so the files written here
  // pass the check; it is set back to 0 when the test ends.
  PortSettingsTest() { platform::SetSystemFileOwnerForTesting(geteuid()); }
  ~PortSettingsTest() override { platform::SetSystemFileOwnerForTesting(0); }

  // Declared before files_, which is built from its path, because members are constructed in
  // declaration order.
  testsupport::ScratchDir dir_;
  testsupport::PortFiles files_{dir_.path()};
  // Port 3's variables stay unset for the test's whole life, whatever the environment holds.
  ScopedEnv com_{"FISCAL_COM3", nullptr};
  ScopedEnv baud_{"FISCAL_BAUD3", nullptr};
};

struct Sources {
  const char* name;
  const char* variable;  // nullptr: unset
  const char* user;      // the value in the user's file, or nullptr
  const char* system;    // in the system's file, or nullptr
  const char* expected;
  Kind kind;
  // Read only when the kind is kFile.
  bool from_user;        // kFile: the user's file (else the system's)
};

// Each case fills the sources from the highest down, so the expected value is that of the first
// one given. An empty variable counts as unset.
const Sources kDeviceSources[] = {
    {"VariableFirst", "/dev/ttyUSB9", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB9", Kind::kVariable, false},
    {"ThenTheUsersFile", nullptr, "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB1", Kind::kFile, true},
    {"ThenTheSystemsFile", nullptr, nullptr, "/dev/ttyUSB2", "/dev/ttyUSB2", Kind::kFile, false},
    {"ThenTheDefault", nullptr, nullptr, nullptr, "/dev/ttyS2", Kind::kDefault, false},
    {"AnEmptyVariableIsUnset", "", "/dev/ttyUSB1", nullptr, "/dev/ttyUSB1", Kind::kFile, true},
};

class DeviceOrder : public PortSettingsTest, public ::testing::WithParamInterface<Sources> {};

TEST_P(DeviceOrder, TakesTheFirstThatGivesOne) {
  const Sources& c = GetParam();
  com_.Set(c.variable);
  if (c.user) files_.WriteUser(std::string("; mine\n[Puertos]\nCOM3=") + c.user + "\n");
  if (c.system) files_.WriteSystem(std::string("[Puertos]\nCOM3 = ") + c.system + "\n");
  const PortSettings s = platform::PortSettingsOf(3);
  EXPECT_EQ(s.device, c.expected);
  EXPECT_EQ(s.device_source.kind, c.kind);
  if (c.kind == Kind::kFile) {
    EXPECT_EQ(s.device_source.name, c.from_user ? files_.UserPath() : files_.SystemPath());
    EXPECT_EQ(s.device_source.line, c.from_user ? 3 : 2);
  }
  // Readable, trusted files leave no note.
  EXPECT_EQ(s.notes, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Sources, DeviceOrder, ::testing::ValuesIn(kDeviceSources),
                         CaseName<decltype(kDeviceSources[0])>);

// The default rate has empty text; its value, 9600, is checked below.
const Sources kRateSources[] = {
    {"VariableFirst", "auto", "19200", "38400", "auto", Kind::kVariable, false},
    {"ThenTheUsersFile", nullptr, "19200", "38400", "19200", Kind::kFile, true},
    {"ThenTheSystemsFile", nullptr, nullptr, "38400", "38400", Kind::kFile, false},
    {"ThenTheDefault", nullptr, nullptr, nullptr, "", Kind::kDefault, false},
    // A value that cannot be taken is no reason to look further: it is refused where it stands.
    {"ABadValueIsNotPassedOver", nullptr, "9601", "38400", "9601", Kind::kFile, true},
};

class RateOrder : public PortSettingsTest, public ::testing::WithParamInterface<Sources> {};

TEST_P(RateOrder, TakesTheFirstThatGivesOne) {
  const Sources& c = GetParam();
  baud_.Set(c.variable);
  if (c.user) files_.WriteUser(std::string("[Puertos]\n\nBAUD3=") + c.user + "\n");
  if (c.system) files_.WriteSystem(std::string("[Puertos]\nBAUD3=") + c.system + "\n");
  const PortSettings s = platform::PortSettingsOf(3);
  EXPECT_EQ(s.rate.text, c.expected);
  EXPECT_EQ(s.rate_source.kind, c.kind);
  if (c.kind == Kind::kFile) {
    EXPECT_EQ(s.rate_source.name, c.from_user ? files_.UserPath() : files_.SystemPath());
    EXPECT_EQ(s.rate_source.line, c.from_user ? 3 : 2);
  }
  if (c.kind == Kind::kDefault) {
    EXPECT_EQ(s.rate.rate, 9600);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, RateOrder, ::testing::ValuesIn(kRateSources),
                         CaseName<decltype(kRateSources[0])>);

// The device and the rate are chosen each on its own: the user's file may give one and the
// system's the other.
TEST_F(PortSettingsTest, DeviceAndRateComeFromWhereEachIsGiven) {
  files_.WriteUser("[Puertos]\nBAUD3=19200\n");
  files_.WriteSystem("[Puertos]\nCOM3=/dev/ttyUSB4\nBAUD3=1200\n");
  const PortSettings s = platform::PortSettingsOf(3);
  EXPECT_EQ(s.device, "/dev/ttyUSB4");
  EXPECT_EQ(s.device_source.name, files_.SystemPath());
  EXPECT_EQ(s.rate.rate, 19200);
  EXPECT_EQ(s.rate_source.name, files_.UserPath());
  // FromWhere gives ", de " followed by the file's path for a file source, and nothing for a
  // default-constructed source.
  EXPECT_EQ(platform::FromWhere(s.device_source), ", de " + files_.SystemPath());
  EXPECT_EQ(platform::FromWhere(SettingSource{}), "");
}

// Without XDG_CONFIG_HOME, the user's file is HOME's.
TEST_F(PortSettingsTest, TheUsersFileIsUnderHomeWithoutXdgConfigHome) {
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  // HOME points into the scratch folder, so the user's file is written there.
  ScopedEnv home("HOME", (dir_.path() / "home").c_str());
  testsupport::PortFiles::Write((dir_.path() / "home/.config/fiscal/puertos.ini").string(),
                                "[Puertos]\nCOM3=/dev/ttyUSB1\n", 0644);
  const PortSettings s = platform::PortSettingsOf(3);
  EXPECT_EQ(s.device, "/dev/ttyUSB1");
  EXPECT_EQ(s.device_source.name, (dir_.path() / "home/.config/fiscal/puertos.ini").string());
}

// The user's folder: XDG_CONFIG_HOME when it is an absolute path, else HOME's .config.
TEST(UserPortsFileTest, FollowsXdgConfigHomeElseHome) {
  ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
  ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(platform::UserPortsFile(), "/cfg/fiscal/puertos.ini");
  // A relative XDG_CONFIG_HOME is passed over as if it were unset.
  config.Set("relative/cfg");
  EXPECT_EQ(platform::UserPortsFile(), "/home/u/.config/fiscal/puertos.ini");
  config.Set(nullptr);
  EXPECT_EQ(platform::UserPortsFile(), "/home/u/.config/fiscal/puertos.ini");
  // With HOME empty there is no user's file, and the path is empty.
  home.Set("");
  EXPECT_EQ(platform::UserPortsFile(), "");
}

TEST(SystemPortsFileTest, IsEtcUnlessTheVariableNamesAnother) {
  // Set but empty, the variable leaves the default path in place.
  ScopedEnv named("FISCAL_SYSTEM_PORTS_FILE", "");
  EXPECT_EQ(platform::SystemPortsFile(), "/etc/fiscal/puertos.ini");
  named.Set("/srv/puertos.ini");
  EXPECT_EQ(platform::SystemPortsFile(), "/srv/puertos.ini");
}

// A system's file that another user could have written is not read, and one line says so.
struct Untrusted {
  const char* name;
  mode_t mode;
  bool other_owner;
  const char* why;
};

// A group-writable file is refused just as a world-writable one is. A wrong owner is simulated by
// expecting the uid after the test's own.
const Untrusted kUntrusted[] = {
    {"WritableByOthers", 0646, false, "otros usuarios pueden escribirlo"},
    {"WritableByItsGroup", 0664, false, "otros usuarios pueden escribirlo"},
    {"NotRoots", 0644, true, "no es de root"},
};

class UntrustedSystemFile : public PortSettingsTest, public ::testing::WithParamInterface<Untrusted> {};

TEST_P(UntrustedSystemFile, IsNotReadAndALineSaysWhy) {
  const Untrusted& c = GetParam();
  files_.WriteSystem("[Puertos]\nCOM3=/dev/ttyUSB2\nBAUD3=19200\n", c.mode);
  if (c.other_owner) platform::SetSystemFileOwnerForTesting(geteuid() + 1);
  const PortSettings s = platform::PortSettingsOf(3);
  // Nothing from the file is taken, so the device and the rate are the defaults.
  EXPECT_EQ(s.device, "/dev/ttyS2");
  EXPECT_EQ(s.rate.rate, 9600);
  EXPECT_EQ(s.notes, std::vector<std::string>{
                         "No se lee " + files_.SystemPath() + ": " + c.why +
                         " (solo se lee un archivo de root que solo root puede escribir: "
                         "podr\xA1" "a llevar las herramientas a otro dispositivo)"});
}

INSTANTIATE_TEST_SUITE_P(Files, UntrustedSystemFile, ::testing::ValuesIn(kUntrusted),
                         CaseName<decltype(kUntrusted[0])>);

TEST_F(PortSettingsTest, ASystemFileThatIsNoRegularFileIsNotRead) {
  std::filesystem::create_directories(files_.SystemPath());
  const PortSettings s = platform::PortSettingsOf(3);
  ASSERT_EQ(s.notes.size(), 1u);
  // rfind from position 0 is a starts-with test, so only the beginning of the note is pinned.
  EXPECT_EQ(s.notes[0].rfind("No se lee " + files_.SystemPath() + ": no es un archivo regular", 0), 0u)
      << s.notes[0];
}

// A file that has no say is not looked at: the variables give both values, the user's file
// gives both.
TEST_F(PortSettingsTest, AFileThatHasNoSayIsNotLookedAt) {
  // The system's file is world-writable, yet the user's file gives both values, so it is never
  // examined and no note appears. Then a folder stands where the user's file was, but the
  // variables give both values, so that is not examined either.
  files_.WriteSystem("[Puertos]\nCOM3=/dev/ttyUSB2\n", 0666);
  files_.WriteUser("[Puertos]\nCOM3=/dev/ttyUSB1\nBAUD3=19200\n");
  EXPECT_EQ(platform::PortSettingsOf(3).notes, std::vector<std::string>{});
  std::filesystem::remove(files_.UserPath());
  std::filesystem::create_directories(files_.UserPath());
  com_.Set("/dev/ttyUSB7");
  baud_.Set("auto");
  EXPECT_EQ(platform::PortSettingsOf(3).notes, std::vector<std::string>{});
}

// A user's file that is there and cannot be read is said, and the system's file has its say.
TEST_F(PortSettingsTest, AUsersFileThatCannotBeReadIsSaidAndPassedOver) {
  // A folder in the place of the user's file makes it unreadable.
  std::filesystem::create_directories(files_.UserPath());
  files_.WriteSystem("[Puertos]\nCOM3=/dev/ttyUSB2\n");
  const PortSettings s = platform::PortSettingsOf(3);
  EXPECT_EQ(s.notes, std::vector<std::string>{"No se lee " + files_.UserPath() +
                                              ": no es un archivo regular"});
  EXPECT_EQ(s.device, "/dev/ttyUSB2");
}

// Missing files, and a folder in the way of one, are no error.
TEST_F(PortSettingsTest, MissingFilesAreNoError) {
  // The system's file lies below a regular file, so its path cannot exist; this counts as missing
  // and produces no note.
  ScopedEnv system("FISCAL_SYSTEM_PORTS_FILE", (dir_.path() / "plain" / "puertos.ini").c_str());
  files_.Write((dir_.path() / "plain").string(), "a file where a folder would be", 0644);
  const PortSettings s = platform::PortSettingsOf(3);
  EXPECT_EQ(s.notes, std::vector<std::string>{});
  EXPECT_EQ(s.device_source.kind, Kind::kDefault);
}

struct Text {
  const char* name;
  std::string bytes;
  std::string device;  // COM3's value, and its line
  int device_line;
  std::string rate;
  int rate_line;
};

// A later header with blanks around its name still opens the section, and the section's last entry
// wins. An empty value leaves the earlier entry in place, and text after a value, ';' included, is
// part of the value. An over-long line is skipped without ending the section. A NUL ends a line's
// text; the explicit length of 24 keeps the NUL and what follows it in the string.
const Text kTexts[] = {
    {"Plain", "[Puertos]\nCOM3=/dev/a\nBAUD3=19200\n", "/dev/a", 2, "19200", 3},
    {"TheLastEntryCounts", "[Puertos]\nCOM3=/dev/a\n[Otro]\nCOM3=/dev/x\n[ Puertos ]\nCOM3 = /dev/b\n",
     "/dev/b", 6, "", 0},
    {"CrLfAndBlanks", "[Puertos]\r\n  COM3 =  /dev/a b  \r\nBAUD3==auto==\r\n", "/dev/a b", 2, "auto", 3},
    {"BeforeAnyHeaderIsNothing", "COM3=/dev/a\n[Puertos]\n", "", 0, "", 0},
    {"OtherSectionsAreNotThePorts", "[puertos]\nCOM3=/dev/a\n", "", 0, "", 0},
    {"KeysAreExact", "[Puertos]\nCOM03=/dev/a\ncom3=/dev/b\nCOM3x=/dev/c\nBAUD31=1200\n", "", 0, "", 0},
    {"AnEmptyValueIsNoEntry", "[Puertos]\nCOM3=/dev/a\nCOM3=\n", "/dev/a", 2, "", 0},
    {"ACommentIsNoEntry", "[Puertos]\n;COM3=/dev/a\n", "", 0, "", 0},
    {"TextAfterAValueIsTheValue", "[Puertos]\nCOM3=/dev/a ; mine\n", "/dev/a ; mine", 2, "", 0},
    {"ALineTooLongIsSkipped",
     "[Puertos]\nCOM3=/dev/a\nCOM3=/" + std::string(600, 'x') + "\nBAUD3=1200", "/dev/a", 2, "1200", 4},
    {"ANulEndsTheLinesText", std::string("[Puertos]\nCOM3=/dev/a\0b\n", 24), "/dev/a", 2, "", 0},
};

class PortsText : public ::testing::TestWithParam<Text> {};

TEST_P(PortsText, ReadsAsTheInstallationsSettings) {
  const Text& c = GetParam();
  const platform::PortsFileValues v = platform::ReadPortsText(c.bytes);
  // Index 2 is port 3, because the arrays count ports from 0.
  EXPECT_EQ(v.device[2].text, c.device);
  EXPECT_EQ(v.device[2].line, c.device_line);
  EXPECT_EQ(v.rate[2].text, c.rate);
  EXPECT_EQ(v.rate[2].line, c.rate_line);
}

INSTANTIATE_TEST_SUITE_P(Texts, PortsText, ::testing::ValuesIn(kTexts),
                         CaseName<decltype(kTexts[0])>);

TEST(PortsTextTest, EveryPortHasItsKeys) {
  const platform::PortsFileValues v =
      platform::ReadPortsText("[Puertos]\nCOM1=/dev/a\nBAUD1=1200\nCOM30=/dev/z\nBAUD30=auto\n");
  EXPECT_EQ(v.device[0].text, "/dev/a");
  EXPECT_EQ(v.rate[0].text, "1200");
  // Ports 1 and 30 bound the range the arrays hold; the edit below refuses ports 0 and 31.
  EXPECT_EQ(v.device[29].text, "/dev/z");
  EXPECT_EQ(v.rate[29].text, "auto");
}

struct Edit {
  const char* name;
  std::string before;
  std::string after;
};

// An edit rewrites the port's last entry in place, without spaces, and adds a missing key after
// the section's last entry, ahead of any blank line. With no section, a new one goes at the end
// after a blank line, and a missing final line end is added. The file's CRLF line ends are reused.
const Edit kEdits[] = {
    {"ANewFile", "", "[Puertos]\nCOM2=/dev/p\nBAUD2=19200\n"},
    {"InPlaceWithEverythingElseKept",
     "; puertos\n[Puertos]\nCOM1=/dev/one\nCOM2 = /dev/old   \n; el de la caja\nBAUD2=9600\n[Otro]\nx=1\n",
     "; puertos\n[Puertos]\nCOM1=/dev/one\nCOM2=/dev/p\n; el de la caja\nBAUD2=19200\n[Otro]\nx=1\n"},
    {"OnlyTheEntryThatCounts", "[Puertos]\nCOM2=/dev/a\nCOM2=/dev/b\nBAUD2=1200\n",
     "[Puertos]\nCOM2=/dev/a\nCOM2=/dev/p\nBAUD2=19200\n"},
    {"AMissingKeyAfterTheSectionsLastEntry", "[Puertos]\nCOM1=/dev/one\n\n[Otro]\nx=1\n",
     "[Puertos]\nCOM1=/dev/one\nCOM2=/dev/p\nBAUD2=19200\n\n[Otro]\nx=1\n"},
    {"AfterAHeaderWithNoEntry", "[Puertos]\n[Otro]\nx=1\n",
     "[Puertos]\nCOM2=/dev/p\nBAUD2=19200\n[Otro]\nx=1\n"},
    {"ANewSectionAtTheEnd", "[Otro]\nx=1", "[Otro]\nx=1\n\n[Puertos]\nCOM2=/dev/p\nBAUD2=19200\n"},
    {"TheFilesLineEnds", "[Puertos]\r\nCOM2=/dev/a\r\nx=1\r\n",
     "[Puertos]\r\nCOM2=/dev/p\r\nx=1\r\nBAUD2=19200\r\n"},
    {"ALastLineWithoutItsEnd", "[Puertos]\nBAUD2=1200", "[Puertos]\nBAUD2=19200\nCOM2=/dev/p\n"},
};

class PortsTextEdit : public ::testing::TestWithParam<Edit> {};

TEST_P(PortsTextEdit, WritesThePortAndKeepsTheRest) {
  const std::optional<std::string> text =
      platform::PortsTextWith(GetParam().before, 2, "/dev/p", "19200");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Edits, PortsTextEdit, ::testing::ValuesIn(kEdits),
                         CaseName<decltype(kEdits[0])>);

// A value that would read back as another is not written.
TEST(PortsTextEditTest, RefusesWhatWouldNotReadBack) {
  // Each of these values would read back as something else. A line end adds an entry, outer blanks
  // and a CR are trimmed on reading, 521 characters make a line longer than a read keeps, and an
  // empty value is no entry.
  for (const std::string& device : {std::string("/dev/a\nCOM1=/dev/b"), std::string(" /dev/a"),
                                    std::string("/dev/a "), std::string("/") + std::string(520, 'x'),
                                    std::string(""), std::string("/dev/a\r")}) {
    EXPECT_FALSE(platform::PortsTextWith("[Puertos]\nCOM1=/dev/one\n", 2, device, "1200"))
        << device;
  }
  // Only ports 1 to 30 can be written.
  EXPECT_FALSE(platform::PortsTextWith("", 31, "/dev/a", "1200"));
  EXPECT_FALSE(platform::PortsTextWith("", 0, "/dev/a", "1200"));
}

TEST(SerialRateFromTextTest, TakesTheRatesAndAutoOnly) {
  using RateKind = platform::SerialRateSetting::Kind;
  EXPECT_EQ(platform::SerialRateFromText("19200").rate, 19200);
  EXPECT_EQ(platform::SerialRateFromText("AuTo").kind, RateKind::kAuto);
  // A rate must be written exactly, as a known rate with no blanks and no leading zero; "auto" is
  // accepted in any case.
  for (const char* bad : {"9601", " 9600", "09600", "9600 ", "auto ", ""}) {
    EXPECT_EQ(platform::SerialRateFromText(bad).kind, RateKind::kInvalid) << bad;
  }
}

}  // namespace
