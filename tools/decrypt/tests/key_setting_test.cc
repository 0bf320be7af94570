/*
 * Tests how the key file's path is found from the environment, and how ReadKeyFile accepts or
 * refuses a file by its bytes, its permission bits and its type. KeyEnv records DECRYPT_KEY_FILE,
 * XDG_CONFIG_HOME and HOME when a test starts, and puts them back or unsets them when it ends, so
 * the path test leaves nothing behind for later tests. The file tests keep a ScratchDir alive and
 * use relative names. Each writes a file, reads it into a Key and checks the returned status.
 */
#include "tools/decrypt/key_setting.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "testing/support/scratch_dir.h"

namespace {

using decrypt::Key;
using decrypt::KeyStatus;

// Sets the three variables that place the key file, and puts the old values back afterwards.
class KeyEnv : public ::testing::Test {
 protected:
  // The order matters: index 0, 1 and 2 match SetAll's three parameters and the slots of saved_.
  static constexpr const char* kNames[] = {"DECRYPT_KEY_FILE", "XDG_CONFIG_HOME", "HOME"};

  // Only variables that are set get a value; an unset one stays nullopt, so the destructor unsets
  // it again.
  KeyEnv() {
    for (int i = 0; i < 3; ++i) {
      const char* v = std::getenv(kNames[i]);
      if (v != nullptr) saved_[i] = v;
    }
  }
  ~KeyEnv() override {
    for (int i = 0; i < 3; ++i) Set(kNames[i], saved_[i]);
  }
  // nullopt unsets the variable, but an empty string sets it to an empty value; the path test
  // relies on an empty value being passed over like an unset one.
  static void Set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  void SetAll(std::optional<std::string> file, std::optional<std::string> config,
              std::optional<std::string> home) {
    Set(kNames[0], file);
    Set(kNames[1], config);
    Set(kNames[2], home);
  }

 private:
  std::optional<std::string> saved_[3];
};

// Trace: an empty DECRYPT_KEY_FILE falls back to XDG_CONFIG_HOME plus "/decrypt/key". An empty or
// relative config value falls back to HOME plus "/.config/decrypt/key". With nothing set, the path
// is empty.
TEST_F(KeyEnv, PathComesFromTheFirstVariableThatIsSet) {
  SetAll("/k/file", "/cfg", "/home/u");
  EXPECT_EQ(decrypt::KeyFilePath(), "/k/file");
  SetAll("", "/cfg", "/home/u");
  EXPECT_EQ(decrypt::KeyFilePath(), "/cfg/decrypt/key");
  SetAll(std::nullopt, "", "/home/u");
  EXPECT_EQ(decrypt::KeyFilePath(), "/home/u/.config/decrypt/key");
  SetAll(std::nullopt, "relative/cfg", "/home/u");
  EXPECT_EQ(decrypt::KeyFilePath(), "/home/u/.config/decrypt/key");
  SetAll(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(decrypt::KeyFilePath(), "");
}

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  // The temporary stream is flushed and closed at the end of this statement, before chmod. chmod
  // sets the exact mode, whatever the umask.
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

struct KeyCase {
  const char* name;
  std::string bytes;
  mode_t mode;
  KeyStatus status;
};

TEST(KeyFile, ReadsOnlyAPrivateSixteenCharacterKey) {
  // The table fixes the rule: 16 bytes whose last is not a line feed, or 17 whose last is one, and
  // the key is the first 16. Modes 0600 and 0400 pass; group or other read gives kExposed. The
  // binary case needs the length argument because of its NUL byte.
  const KeyCase cases[] = {
      {"plain", "0123456789abcdef", 0600, KeyStatus::kOk},
      {"line feed", "0123456789abcdef\n", 0400, KeyStatus::kOk},
      {"binary", std::string("\0\x01\xff\n 23456789abcde", 16), 0600, KeyStatus::kOk},
      {"empty", "", 0600, KeyStatus::kBadLength},
      {"short", "0123456789abcde", 0600, KeyStatus::kBadLength},
      {"line feed as last character", "0123456789abcde\n\n", 0600, KeyStatus::kOk},
      {"short with line feed", "0123456789abcde\n", 0600, KeyStatus::kBadLength},
      {"long", "0123456789abcdefg", 0600, KeyStatus::kBadLength},
      {"two line feeds", "0123456789abcdef\n\n", 0600, KeyStatus::kBadLength},
      {"carriage return", "0123456789abcdef\r\n", 0600, KeyStatus::kBadLength},
      {"group may read", "0123456789abcdef", 0640, KeyStatus::kExposed},
      {"others may read", "0123456789abcdef", 0604, KeyStatus::kExposed},
  };
  testsupport::ScratchDir dir;
  for (const auto& c : cases) {
    WriteFile("key", c.bytes, c.mode);
    Key key;
    // Prefilling with 'x' lets the check below prove that a refused read leaves all 16 bytes zero
    // rather than untouched.
    key.fill('x');
    EXPECT_EQ(decrypt::ReadKeyFile("key", key), c.status) << c.name;
    const std::string got(key.data(), key.size());
    EXPECT_EQ(got, c.status == KeyStatus::kOk ? c.bytes.substr(0, 16) : std::string(16, '\0'))
        << c.name;
    // Removing the file lets the next case create it fresh; the 0400 case would otherwise leave a
    // file the stream cannot reopen for writing.
    unlink("key");
  }
}

// A missing name, an empty path and a path through a regular file all give kMissing. A directory,
// a fifo and a link to a fifo give kNotRegular.
TEST(KeyFile, RefusesWhatIsNoRegularFile) {
  testsupport::ScratchDir dir;
  Key key;
  EXPECT_EQ(decrypt::ReadKeyFile("missing", key), KeyStatus::kMissing);
  EXPECT_EQ(decrypt::ReadKeyFile("", key), KeyStatus::kMissing);
  WriteFile("plain", "x", 0600);
  EXPECT_EQ(decrypt::ReadKeyFile("plain/key", key), KeyStatus::kMissing);
  mkdir("folder", 0700);
  EXPECT_EQ(decrypt::ReadKeyFile("folder", key), KeyStatus::kNotRegular);
  mkfifo("pipe", 0600);
  EXPECT_EQ(decrypt::ReadKeyFile("pipe", key), KeyStatus::kNotRegular);
  ASSERT_EQ(symlink("pipe", "link"), 0);
  EXPECT_EQ(decrypt::ReadKeyFile("link", key), KeyStatus::kNotRegular);
}

TEST(KeyFile, FollowsALinkToAPrivateFile) {
  testsupport::ScratchDir dir;
  WriteFile("real", "0123456789abcdef", 0600);
  ASSERT_EQ(symlink("real", "link"), 0);
  Key key;
  EXPECT_EQ(decrypt::ReadKeyFile("link", key), KeyStatus::kOk);
}

}  // namespace
