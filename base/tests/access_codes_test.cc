/*
 * Tests how the access codes are read. It covers AccessCodes::Read on settings files that differ
 * in permissions, contents and kind, and SettingsFilePath against the environment variables it
 * consults in turn. It also checks that the constants come from the file named by
 * FISCAL_SETTINGS_FILE. Settings writes each file with a fixed mode and returns its absolute path.
 */
#include "base/access_codes.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/constants.h"
#include "testing/support/scoped_env.h"
#include "testing/support/scratch_dir.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::ScratchDir;

std::string Settings(const std::string& name, const std::string& text, mode_t mode) {
  // Binary mode writes the text as given, so kCodes keeps its CRLF line ends.
  std::ofstream(name, std::ios::binary) << text;
  // chmod sets the mode exactly, whatever umask applied when the file was created.
  EXPECT_EQ(chmod(name.c_str(), mode), 0);
  return (std::filesystem::current_path() / name).string();
}

// Codes of 7, 8 and 6 digits with CRLF line ends. The leading zero of the second counts toward its
// digits and reads as 7654321.
const char kCodes[] =
    "[Codigos]\r\nMasterProgramPassword=1234567\r\nMaintenancePassword=07654321\r\n"
    "RecoverPassword=246810\r\n";

TEST(AccessCodesTest, OnlyAPrivateFileWithCodesOfTheirDigitCountGivesThem) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string path;
    int master, maintenance, recover;
  };
  // Every case but the last expects -1 for all three codes: a missing file, an empty path, a mode
  // that lets the group or others read, a folder, codes of other digit counts or with a letter,
  // and codes outside the [Codigos] section. Only mode 0600 with the right codes gives them.
  const Case cases[] = {
      {"absent file", (dir / "missing.ini").string(), -1, -1, -1},
      {"no path", "", -1, -1, -1},
      {"group-readable file", Settings("group.ini", kCodes, 0640), -1, -1, -1},
      {"readable by others", Settings("others.ini", kCodes, 0604), -1, -1, -1},
      {"a folder", (dir / "").string(), -1, -1, -1},
      {"codes of other lengths",
       Settings("short.ini",
                "[Codigos]\nMasterProgramPassword=12345\nMaintenancePassword=123456789\n"
                "RecoverPassword=12a456\n",
                0600),
       -1, -1, -1},
      {"codes in another section", Settings("other.ini", "[Otros]\nRecoverPassword=246810\n", 0600),
       -1, -1, -1},
      {"right codes", Settings("right.ini", kCodes, 0600), 1234567, 7654321, 246810},
  };
  for (const Case& c : cases) {
    AccessCodes::Codes codes = AccessCodes::Read(c.path);
    EXPECT_EQ(codes.master_program, c.master) << c.name;
    EXPECT_EQ(codes.maintenance, c.maintenance) << c.name;
    EXPECT_EQ(codes.recover, c.recover) << c.name;
  }
}

TEST(AccessCodesTest, TheSettingsFileIsNamedByTheEnvironment) {
  ScopedEnv named("FISCAL_SETTINGS_FILE", "/etc/x/settings.ini");
  ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
  ScopedEnv home("HOME", "/home/u");
  // FISCAL_SETTINGS_FILE comes first. Without it, XDG_CONFIG_HOME gives fiscal/settings.ini below
  // it, unless that value is relative, in which case HOME's .config is used. With neither usable,
  // the path is empty.
  EXPECT_EQ(AccessCodes::SettingsFilePath(), "/etc/x/settings.ini");
  named.Set(nullptr);
  EXPECT_EQ(AccessCodes::SettingsFilePath(), "/cfg/fiscal/settings.ini");
  config.Set("relative");
  EXPECT_EQ(AccessCodes::SettingsFilePath(), "/home/u/.config/fiscal/settings.ini");
  home.Set(nullptr);
  EXPECT_EQ(AccessCodes::SettingsFilePath(), "");
}

// The codes are read once per process: the check runs in a child of its own.
TEST(AccessCodesTest, TheConstantsComeFromTheInstallationsFile) {
  ScratchDir dir;
  // The variable is set before the child starts, so the child's first read of the codes sees this
  // file.
  ScopedEnv named("FISCAL_SETTINGS_FILE", Settings("settings.ini", kCodes, 0600).c_str());
  // The child's exit status carries the result, and the empty pattern matches any output on
  // standard error.
  EXPECT_EXIT(
      {
        bool right = Constantes::MasterProgramPassword() == 1234567 &&
                     Constantes::MaintenancePassword() == 7654321 &&
                     Preferences::RECOVER_PASSWORD() == 246810;
        std::exit(right ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
