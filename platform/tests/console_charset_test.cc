#include "platform/console_charset.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "testing/support/scoped_env.h"
#include "testing/support/scratch_dir.h"

namespace platform {
namespace {

using testsupport::ScopedEnv;

// The three variables of the locale, each set or (null) removed for as long as it lives.
struct Locale {
  Locale(const char* lc_all, const char* lc_ctype, const char* lang)
      : all("LC_ALL", lc_all), ctype("LC_CTYPE", lc_ctype), lang_("LANG", lang) {}
  ScopedEnv all, ctype, lang_;
};

struct LocaleCase {
  const char* name;
  const char* lc_all;
  const char* lc_ctype;
  const char* lang;
  bool utf8;
};

class ConsoleLocaleTest : public testing::TestWithParam<LocaleCase> {};

TEST_P(ConsoleLocaleTest, TheFirstVariableSetSaysWhetherTheConsoleIsUtf8) {
  const LocaleCase& c = GetParam();
  Locale locale(c.lc_all, c.lc_ctype, c.lang);
  EXPECT_EQ(ConsoleIsUtf8(), c.utf8);
}

// es_PA is installed on no machine of the tests: its name alone counts.
INSTANTIATE_TEST_SUITE_P(
    Locales, ConsoleLocaleTest,
    testing::Values(LocaleCase{"none", nullptr, nullptr, nullptr, false},
                    LocaleCase{"C", "C", nullptr, nullptr, false},
                    LocaleCase{"POSIX", "POSIX", nullptr, nullptr, false},
                    LocaleCase{"CUtf8", "C.UTF-8", nullptr, nullptr, true},
                    LocaleCase{"CLowerUtf8", "C.utf8", nullptr, nullptr, true},
                    LocaleCase{"LangAlone", nullptr, nullptr, "es_PA.UTF-8", true},
                    LocaleCase{"LangUtf8Spelling", nullptr, nullptr, "es_PA.utf8", true},
                    LocaleCase{"MixedCase", "es_PA.Utf-8@euro", nullptr, nullptr, true},
                    LocaleCase{"LcAllBeforeTheOthers", "C", "C.UTF-8", "es_PA.UTF-8", false},
                    LocaleCase{"LcCtypeBeforeLang", nullptr, "es_PA.ISO-8859-1", "es_PA.UTF-8",
                               false},
                    LocaleCase{"EmptyIsUnset", "", "", "es_PA.UTF-8", true},
                    LocaleCase{"AnotherCharset", nullptr, nullptr, "es_PA.ISO-8859-1", false},
                    LocaleCase{"NoCharsetNotInstalled", nullptr, nullptr, "es_PA", false}),
    [](const testing::TestParamInfo<LocaleCase>& p) { return std::string(p.param.name); });

// A locale without a charset in its name counts by the charset the machine gave it: one is
// compiled into the scratch folder from the locale sources and found through LOCPATH. (C, which
// every machine has, is the case of another charset.)
TEST(ConsoleCharsetTest, AnInstalledLocaleCountsByItsCharset) {
  testsupport::ScratchDir scratch;
  const std::string made = scratch.path().string();
  const std::string command =
      "localedef -i es_PA -f UTF-8 '" + made + "/panama' >'" + made + "/localedef.txt' 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot make es_PA here";
  ScopedEnv path("LOCPATH", made.c_str());
  Locale locale("panama", nullptr, nullptr);
  // Asked in a process of its own: the C library keeps for good what it reads of LOCPATH, which
  // a leak checker would count against the test.
  const pid_t pid = fork();
  if (pid == 0) _exit(ConsoleIsUtf8() ? 0 : 1);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ConsoleCharsetTest, ConsoleTextFollowsTheLocale) {
  Locale utf8("C.UTF-8", nullptr, nullptr);
  EXPECT_EQ(ConsoleText("sesi\xA2n gr\xA0" "fica"), "sesi\xC3\xB3n gr\xC3\xA1" "fica");
  ScopedEnv c("LC_ALL", "C");
  EXPECT_EQ(ConsoleText("sesi\xA2n gr\xA0" "fica"), "sesi\xA2n gr\xA0" "fica");
}

// What a child process writes, the layer set up first, on its standard output and error (both on
// one pipe, or on one terminal of its own), and its exit status. The child ends through exit(),
// as the programs do, so that what stdio holds is written then.
struct Written {
  std::string bytes;
  int status = -1;
};

std::string ReadToEnd(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return bytes;  // the end, or EIO once a terminal's last writer is gone
    }
  }
}

int Status(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// `body` gives the child's exit status.
Written RunChild(const std::function<int()>& body, bool on_terminal) {
  std::fflush(nullptr);  // nothing of the test's own is written twice
  Written w;
  int read_end = -1;
  pid_t pid = -1;
  if (on_terminal) {
    termios raw{};
    cfmakeraw(&raw);
    pid = forkpty(&read_end, nullptr, &raw, nullptr);
  } else {
    int ends[2];
    if (pipe(ends) != 0) return w;
    pid = fork();
    if (pid == 0) {
      dup2(ends[1], 1);
      dup2(ends[1], 2);
      close(ends[0]);
      close(ends[1]);
    } else {
      close(ends[1]);
      read_end = ends[0];
    }
  }
  if (pid == 0) {
    // The C library's own stream as a program that starts on this descriptor finds it.
    std::setvbuf(stdout, nullptr, on_terminal ? _IOLBF : _IOFBF, BUFSIZ);
    UseConsoleCharset();
    std::exit(body());
  }
  if (pid < 0) return w;
  w.bytes = ReadToEnd(read_end);
  close(read_end);
  w.status = Status(pid);
  return w;
}

// Messages on both streams, in the order a program writes them, each way stdio writes.
int WriteMessages() {
  std::printf("\n%s versi\xA2n : %s\n", "trosvane", "1.01");
  std::fputs("Fecha desde '1' inv\xA0lida\n", stderr);
  std::puts("La cinta es aut\x82ntica");
  std::fprintf(stderr, "%s est\xA0 en uso por otro proceso\n", "copy.aud");
  std::putchar(0xA4);
  std::putchar('\n');
  return 0;
}

struct StreamCase {
  const char* name;
  const char* lc_all;
  bool on_terminal;
  const char* expected;
};

class ConsoleStreamTest : public testing::TestWithParam<StreamCase> {};

TEST_P(ConsoleStreamTest, EverythingStdioWritesIsInTheLocalesCharset) {
  const StreamCase& c = GetParam();
  Locale locale(c.lc_all, nullptr, nullptr);
  const Written w = RunChild(WriteMessages, c.on_terminal);
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.bytes, c.expected);
}

// On a terminal the standard output goes out line by line and the standard error at once, so
// both come in the order written; into a pipe the standard output waits for the end.
INSTANTIATE_TEST_SUITE_P(
    Streams, ConsoleStreamTest,
    testing::Values(
        StreamCase{"Utf8OnATerminal", "C.UTF-8", true,
                   "\ntrosvane versi\xC3\xB3n : 1.01\nFecha desde '1' inv\xC3\xA1lida\n"
                   "La cinta es aut\xC3\xA9ntica\ncopy.aud est\xC3\xA1 en uso por otro proceso\n"
                   "\xC3\xB1\n"},
        StreamCase{"Utf8IntoAPipe", "C.UTF-8", false,
                   "Fecha desde '1' inv\xC3\xA1lida\ncopy.aud est\xC3\xA1 en uso por otro proceso\n"
                   "\ntrosvane versi\xC3\xB3n : 1.01\nLa cinta es aut\xC3\xA9ntica\n\xC3\xB1\n"},
        StreamCase{"CodePageOnATerminal", "C", true,
                   "\ntrosvane versi\xA2n : 1.01\nFecha desde '1' inv\xA0lida\n"
                   "La cinta es aut\x82ntica\ncopy.aud est\xA0 en uso por otro proceso\n\xA4\n"},
        StreamCase{"CodePageIntoAPipe", "C", false,
                   "Fecha desde '1' inv\xA0lida\ncopy.aud est\xA0 en uso por otro proceso\n"
                   "\ntrosvane versi\xA2n : 1.01\nLa cinta es aut\x82ntica\n\xA4\n"}),
    [](const testing::TestParamInfo<StreamCase>& p) { return std::string(p.param.name); });

TEST(ConsoleCharsetTest, WhatIsWrittenOnTheDescriptorKeepsItsBytes) {
  Locale locale("C.UTF-8", nullptr, nullptr);
  const Written w = RunChild(
      [] {
        std::printf("a\xA2\n");
        std::fflush(stdout);
        return write(1, "b\xA2\n", 3) == 3 && std::printf("c\xA2\n") == 3 ? 0 : 1;
      },
      false);
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.bytes, "a\xC3\xB3\nb\xA2\nc\xC3\xB3\n");
}

// Longer than the layer's pieces and than stdio's buffer.
TEST(ConsoleCharsetTest, ALongTextComesWhole) {
  Locale locale("C.UTF-8", nullptr, nullptr);
  std::string oem, utf8;
  for (int i = 0; i < 5000; ++i) {
    oem += "\xA0\xDA" "a";
    utf8 += "\xC3\xA1\xE2\x94\x8C" "a";
  }
  const Written w = RunChild(
      [&] {
        const bool out = std::fputs(oem.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
        return out && std::fputs(oem.c_str(), stderr) >= 0 ? 0 : 1;
      },
      false);
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.bytes, utf8 + utf8);
}

// A closed pipe: the flush of the standard output fails with the stream's error set, and so does
// a message on the standard error, as without the layer.
TEST(ConsoleCharsetTest, AFailedWriteIsSeenAsWithoutTheLayer) {
  Locale locale("C.UTF-8", nullptr, nullptr);
  const Written w = RunChild(
      [] {
        signal(SIGPIPE, SIG_IGN);
        int ends[2];
        if (pipe(ends) != 0) return 9;
        close(ends[0]);
        dup2(ends[1], 1);
        dup2(ends[1], 2);
        std::printf("Convirtiendo de zeta 1 a zeta 1 \xA2\n");
        const bool out_failed = std::fflush(stdout) == EOF && errno == EPIPE && std::ferror(stdout);
        const bool err_failed =
            std::fputs("Error escribiendo la salida est\xA0ndar\n", stderr) == EOF &&
            std::ferror(stderr);
        return out_failed && err_failed ? 0 : 1;
      },
      false);
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.bytes, "");
}

}  // namespace
}  // namespace platform
