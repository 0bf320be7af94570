// Runs the built decrypt program in a scratch folder with a key file of its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "testing/support/console_locales.h"
#include "testing/support/scratch_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char kTestKey[] = "k3y-for-tests-16";
const char kSuccess[] = "Archivo correctamente desencriptado\n";
const char kUsage[] = "Uso: decrypt archivo_encriptado archivo_desencriptado\n";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

// One block deciphered by OpenSSL's AES-128 under `key`.
std::string AesDecryptBlock(const std::string& key, const std::string& block) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  unsigned char out[32];
  int n = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, out, &n, reinterpret_cast<const unsigned char*>(block.data()), 16);
  EVP_CIPHER_CTX_free(ctx);
  return std::string(reinterpret_cast<char*>(out), 16);
}

// What the program must write: every block on its own, a short last block filled with spaces
// before it is deciphered and cut back to its length after. Written from the cipher's definition,
// through OpenSSL, not through the program's code.
std::string Expected(const std::string& input, const std::string& key = kTestKey) {
  std::string out;
  for (std::size_t i = 0; i < input.size(); i += 16) {
    std::string block = input.substr(i, 16);
    const std::size_t n = block.size();
    block.resize(16, ' ');
    out += AesDecryptBlock(key, block).substr(0, n);
  }
  return out;
}

// The messages of a success: the bytes at the end that are no whole block are named after it.
std::string Done(std::size_t size) {
  switch (size % 16) {
    case 0:
      return kSuccess;
    case 1:
      return std::string(kSuccess) +
             "El \xA3ltimo byte no forma un bloque entero de 16 bytes: su desencriptado no es "
             "fiable\n";
    default:
      return std::string(kSuccess) + "Los \xA3ltimos " + std::to_string(size % 16) +
             " bytes no forman un bloque entero de 16 bytes: su desencriptado no es fiable\n";
  }
}

struct Outcome {
  int code;
  std::string err;
};

class DecryptTool : public ::testing::Test {
 protected:
  DecryptTool() {
    WriteFile(dir_ / "key", kTestKey);
    env_["DECRYPT_KEY_FILE"] = (dir_ / "key").string();
  }

  // Runs decrypt with `args` (argv[0] is "decrypt"); the key variables are only those in env_.
  // With a `file_limit`, every file it writes is held to that many bytes, as a full disk holds
  // it: a write past it fails (EFBIG) instead of ending the program (SIGXFSZ). The standard
  // streams in `closed` start closed, as a shell's `>&-` starts them.
  Outcome Run(const std::vector<std::string>& args, std::optional<rlim_t> file_limit = {},
              const std::vector<int>& closed = {}) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name != "DECRYPT_KEY_FILE" && name != "XDG_CONFIG_HOME" && name != "HOME") {
        env_text.push_back(entry);
      }
    }
    for (const auto& [name, value] : env_) env_text.push_back(name + "=" + value);
    std::vector<std::string> argv_text = {"decrypt"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    const std::string out_path = (dir_ / "stdout.txt").string();
    const std::string err_path = (dir_ / "stderr.txt").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (int fd : closed) posix_spawn_file_actions_addclose(&actions, fd);
    // The child takes the limit and the ignored signal with it; the test has them only while it
    // starts the child.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    void (*saved_action)(int) = SIG_DFL;
    if (file_limit) {
      rlimit held = saved;
      held.rlim_cur = *file_limit;
      setrlimit(RLIMIT_FSIZE, &held);
      saved_action = signal(SIGXFSZ, SIG_IGN);
    }
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, DECRYPT_PROGRAM, &actions, nullptr,
                               Pointers(argv_text).data(), Pointers(env_text).data());
    if (file_limit) {
      setrlimit(RLIMIT_FSIZE, &saved);
      signal(SIGXFSZ, saved_action);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {-2, "spawn failed"};
    int status = 0;
    waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return {code, ReadFile(err_path)};
  }

  static std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (auto& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
  }

  testsupport::ScratchDir dir_;
  std::map<std::string, std::string> env_;
};

TEST_F(DecryptTool, WrongArgumentCountPrintsUsage) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a"}, {"a", "b", "c"}}) {
    const Outcome o = Run(args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, kUsage);
  }
}

TEST_F(DecryptTool, DeciphersInputsOfEveryLength) {
  // Lengths around a block, and around the program's read size of 64 KiB.
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 20u, 32u, 65535u, 65536u, 65552u, 200003u}) {
    const std::string input = Pattern(size);
    WriteFile(dir_ / "in", input);
    const Outcome o = Run({"in", "out"});
    EXPECT_EQ(o.code, 0) << size;
    EXPECT_EQ(o.err, Done(size)) << size;
    const std::string out = ReadFile(dir_ / "out");
    EXPECT_EQ(out.size(), size);
    EXPECT_TRUE(out == Expected(input)) << size;
  }
}

struct ClosedCase {
  const char* name;
  std::vector<int> closed;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class DecryptClosedStreamTest : public DecryptTool,
                                public ::testing::WithParamInterface<ClosedCase> {};

// Started with standard streams closed: neither file takes a stream's number, so no message
// lands in the deciphered file, which is byte for byte a normal run's.
TEST_P(DecryptClosedStreamTest, WritesTheSameFileAsANormalRun) {
  const std::string input = Pattern(200003);
  WriteFile(dir_ / "in", input);
  ASSERT_EQ(Run({"in", "normal"}).code, 0);
  EXPECT_EQ(Run({"in", "out"}, {}, GetParam().closed).code, 0);
  const std::string out = ReadFile(dir_ / "out");
  EXPECT_TRUE(out == ReadFile(dir_ / "normal")) << out.size();
  EXPECT_TRUE(out == Expected(input)) << out.size();
  EXPECT_EQ(ReadFile(dir_ / "in"), input);
}

const ClosedCase kClosed[] = {
    {"Output", {1}},
    {"Error", {2}},
    {"OutputAndError", {1, 2}},
    {"InputAndError", {0, 2}},
};

INSTANTIATE_TEST_SUITE_P(Streams, DecryptClosedStreamTest, ::testing::ValuesIn(kClosed),
                         [](const ::testing::TestParamInfo<ClosedCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(DecryptTool, EachBlockIsDecipheredOnItsOwn) {
  const std::string block = Pattern(16);
  WriteFile(dir_ / "in", block + block);
  ASSERT_EQ(Run({"in", "out"}).code, 0);
  const std::string out = ReadFile(dir_ / "out");
  ASSERT_EQ(out.size(), 32u);
  EXPECT_EQ(out.substr(0, 16), out.substr(16));
  EXPECT_EQ(out.substr(0, 16), AesDecryptBlock(kTestKey, block));
}

// The output is as long as the input: the last 4 bytes are the first 4 of the block deciphered
// from the 4 input bytes and 12 spaces. The line after the success message says they cannot be
// trusted; the exit code is a success's.
TEST_F(DecryptTool, AShortLastBlockIsFilledWithSpacesAndNamed) {
  const std::string input = Pattern(20);
  WriteFile(dir_ / "in", input);
  const Outcome o = Run({"in", "out"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "Archivo correctamente desencriptado\nLos \xA3ltimos 4 bytes no forman un "
                   "bloque entero de 16 bytes: su desencriptado no es fiable\n");
  const std::string out = ReadFile(dir_ / "out");
  ASSERT_EQ(out.size(), 20u);
  EXPECT_EQ(out.substr(0, 16), AesDecryptBlock(kTestKey, input.substr(0, 16)));
  EXPECT_EQ(out.substr(16),
            AesDecryptBlock(kTestKey, input.substr(16) + std::string(12, ' ')).substr(0, 4));
}

TEST_F(DecryptTool, EmptyInputGivesAnEmptyOutput) {
  WriteFile(dir_ / "in", "");
  const Outcome o = Run({"in", "out"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, kSuccess);
  EXPECT_TRUE(fs::exists(dir_ / "out"));
  EXPECT_EQ(fs::file_size(dir_ / "out"), 0u);
}

TEST_F(DecryptTool, MissingInputCreatesNoOutput) {
  const Outcome o = Run({"missing", "out"});
  EXPECT_EQ(o.code, 5);
  EXPECT_EQ(o.err, "Error abriendo archivo encriptado\n");
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(DecryptTool, OutputInAMissingFolder) {
  WriteFile(dir_ / "in", Pattern(16));
  const Outcome o = Run({"in", "nowhere/out"});
  EXPECT_EQ(o.code, 6);
  EXPECT_EQ(o.err, "Error creando archivo desencriptado\n");
}

TEST_F(DecryptTool, FullDiskIsAWriteError) {
  WriteFile(dir_ / "in", Pattern(4096));
  const Outcome o = Run({"in", "out"}, 1024);
  EXPECT_EQ(o.code, 7);
  EXPECT_EQ(o.err, "Error escribiendo archivo desencriptado\n");
}

TEST_F(DecryptTool, FolderAsInputIsAReadError) {
  fs::create_directory(dir_ / "folder");
  const Outcome o = Run({"folder", "out"});
  EXPECT_EQ(o.code, 9);
  EXPECT_EQ(o.err, "Error leyendo archivo encriptado\n");
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(DecryptTool, OutputThatIsTheInputIsRefusedUntouched) {
  const std::string input = Pattern(40);
  WriteFile(dir_ / "in", input);
  fs::create_hard_link(dir_ / "in", dir_ / "hard");
  fs::create_symlink(dir_ / "in", dir_ / "soft");
  for (const char* output : {"in", "./in", "hard", "soft"}) {
    const Outcome o = Run({"in", output});
    EXPECT_EQ(o.code, 10) << output;
    EXPECT_EQ(o.err, "El archivo desencriptado es el mismo archivo encriptado\n");
    EXPECT_EQ(ReadFile(dir_ / "in"), input) << output;
  }
}

TEST_F(DecryptTool, NewOutputIsPrivateAndOldOutputIsReplaced) {
  WriteFile(dir_ / "in", Pattern(20));
  ASSERT_EQ(Run({"in", "new"}).code, 0);
  EXPECT_EQ(fs::status(dir_ / "new").permissions() & fs::perms::all, fs::perms::owner_read |
                                                                         fs::perms::owner_write);
  WriteFile(dir_ / "old", std::string(100, 'z'));
  ASSERT_EQ(Run({"in", "old"}).code, 0);
  EXPECT_EQ(ReadFile(dir_ / "old"), Expected(Pattern(20)));
}

TEST_F(DecryptTool, ReadsAPipeThatDeliversLittleAtATime) {
  const std::string input = Pattern(100);
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = open((dir_ / "pipe").c_str(), O_WRONLY);
    for (std::size_t i = 0; i < input.size(); i += 7) {
      const std::size_t n = std::min<std::size_t>(7, input.size() - i);
      EXPECT_EQ(write(fd, input.data() + i, n), static_cast<ssize_t>(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(fd);
  });
  const Outcome o = Run({"pipe", "out"});
  // Should decrypt have ended without opening the pipe, a reader of our own lets the writer's
  // open return, so that a failure shows as a failure and not as a test that never ends.
  const int unblock = open((dir_ / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  close(unblock);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(ReadFile(dir_ / "out"), Expected(input));
}

struct KeyCase {
  const char* name;
  std::optional<std::string> bytes;  // none: no key file at all
  mode_t mode;
  int code;
  const char* message_start;
};

TEST_F(DecryptTool, RefusesAKeyFileThatIsMissingExposedOrWrong) {
  const std::string secret = "s3cret-key-text";  // 15 characters, or 16 with "X"
  const KeyCase cases[] = {
      {"missing", std::nullopt, 0600, 2, "No hay clave"},
      {"group may read", secret + "X", 0640, 3, "El archivo de clave"},
      {"others may read", secret + "X", 0604, 3, "El archivo de clave"},
      {"too short", secret, 0600, 4, "La clave del archivo"},
      {"too long", secret + "XY", 0600, 4, "La clave del archivo"},
  };
  WriteFile(dir_ / "in", Pattern(16));
  for (const auto& c : cases) {
    fs::remove(dir_ / "key");
    if (c.bytes) WriteFile(dir_ / "key", *c.bytes, c.mode);
    const Outcome o = Run({"in", "out"});
    EXPECT_EQ(o.code, c.code) << c.name;
    EXPECT_EQ(o.err.rfind(c.message_start, 0), 0u) << c.name << ": " << o.err;
    EXPECT_EQ(o.err.find(secret), std::string::npos) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "out")) << c.name;
  }
}

// The key file's path comes from the environment: shown with its control bytes escaped.
TEST_F(DecryptTool, AKeyPathWithControlsIsShownEscaped) {
  env_["DECRYPT_KEY_FILE"] = (dir_ / "clave").string() + "\x1b]0;x\x07\n";
  WriteFile(dir_ / "in", Pattern(16));
  const Outcome o = Run({"in", "out"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "No hay clave: no existe el archivo de clave " + (dir_ / "clave").string() +
                       "\\x1b]0;x\\x07\\n\n");
}

TEST_F(DecryptTool, RefusesAFolderAsKeyFile) {
  fs::remove(dir_ / "key");
  fs::create_directory(dir_ / "key");
  WriteFile(dir_ / "in", Pattern(16));
  EXPECT_EQ(Run({"in", "out"}).code, 3);
}

TEST_F(DecryptTool, WithoutAnyKeySettingSaysHowToGiveOne) {
  env_.clear();
  WriteFile(dir_ / "in", Pattern(16));
  const Outcome o = Run({"in", "out"});
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find("DECRYPT_KEY_FILE"), std::string::npos);
}

TEST_F(DecryptTool, FindsTheKeyInTheConfigurationFolders) {
  const std::string other = "another-key-16ch";
  fs::create_directories(dir_ / "cfg/decrypt");
  WriteFile(dir_ / "cfg/decrypt/key", other + "\n");
  fs::create_directories(dir_ / "home/.config/decrypt");
  WriteFile(dir_ / "home/.config/decrypt/key", kTestKey);
  const std::string input = Pattern(24);
  WriteFile(dir_ / "in", input);

  env_ = {{"XDG_CONFIG_HOME", (dir_ / "cfg").string()}, {"HOME", (dir_ / "home").string()}};
  ASSERT_EQ(Run({"in", "out"}).code, 0);
  EXPECT_EQ(ReadFile(dir_ / "out"), Expected(input, other));

  env_ = {{"HOME", (dir_ / "home").string()}};
  ASSERT_EQ(Run({"in", "out"}).code, 0);
  EXPECT_EQ(ReadFile(dir_ / "out"), Expected(input));
}

class DecryptLocaleTest : public DecryptTool,
                          public ::testing::WithParamInterface<testsupport::ConsoleLocale> {};

// The messages in the locale's charset; the usage line is ASCII, the plain text the cipher's.
TEST_P(DecryptLocaleTest, MessagesFollowTheLocale) {
  const testsupport::ConsoleLocale& locale = GetParam();
  testsupport::InLocale in(locale);
  EXPECT_EQ(Run({}).err, kUsage);
  const std::string input = Pattern(20);
  WriteFile(dir_ / "in", input);
  const Outcome partial = Run({"in", "out"});
  EXPECT_EQ(partial.code, 0);
  EXPECT_EQ(partial.err, testsupport::Shown(Done(20), locale));
  EXPECT_EQ(ReadFile(dir_ / "out"), Expected(input));
  const std::string key = (dir_ / "key").string();
  chmod(key.c_str(), 0644);
  const Outcome exposed = Run({"in", "out"});
  EXPECT_EQ(exposed.code, 3);
  EXPECT_EQ(exposed.err, testsupport::Shown("El archivo de clave " + key +
                                                " puede ser le\xA1" "do por otros usuarios (chmod 600 " +
                                                key + ")\n",
                                            locale));
}

INSTANTIATE_TEST_SUITE_P(Locales, DecryptLocaleTest, ::testing::ValuesIn(testsupport::kConsoleLocales),
                         testsupport::ConsoleLocaleName);

}  // namespace
