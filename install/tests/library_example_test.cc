// The library for a program of one's own, as a developer meets it in the installed tree: the
// README's example, the very one of the header and of coblenix32(3), built with what pkg-config
// gives for coblenix32 and run against the simulated printer over a pseudo-terminal and over TCP,
// prints what the README says it prints; the page's second example, which drives two printers
// from two threads, prints what the page says. The commands that the README and the page list
// are those of the tools' command table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/started_program.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Outcome;
using testsupport::ReadAll;

const fs::path kPrefix = INSTALL_PREFIX;
const fs::path kLibDir = kPrefix / INSTALL_LIBDIR;  // lib/<multiarch triplet>

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The README's section on the library.
std::vector<std::string> ReadmeSection() {
  std::vector<std::string> section;
  bool in = false;
  for (const std::string& line : Lines(ReadAll(README))) {
    if (line.rfind("## ", 0) == 0) in = line == "## The library for your own programs";
    if (in) section.push_back(line);
  }
  return section;
}

// The lines of the indented block that starts with `first`, without their indentation: up to
// the first line that is neither indented nor empty, or the next line that starts with
// `next` (when given), without the empty lines at its end.
std::vector<std::string> Block(const std::vector<std::string>& lines, const std::string& first,
                               const std::string& next = "") {
  std::vector<std::string> block;
  bool in = false;
  for (const std::string& line : lines) {
    if (!in) {
      in = line == "    " + first;
      if (in) block.push_back(first);
      continue;
    }
    if (!line.empty() && line.rfind("    ", 0) != 0) break;
    if (!next.empty() && line.rfind("    " + next, 0) == 0) break;
    block.push_back(line.empty() ? line : line.substr(4));
  }
  while (!block.empty() && block.back().empty()) block.pop_back();
  return block;
}

const char kFirstLine[] = "#include <stdint.h>";

// The example as the README gives it.
std::string ReadmeExample() { return Joined(Block(ReadmeSection(), kFirstLine)); }

// What the README shows the program printing after `command`.
std::string ReadmeOutput(const std::string& command) {
  std::vector<std::string> block = Block(ReadmeSection(), "$ " + command, "$ ");
  if (!block.empty()) block.erase(block.begin());
  return Joined(block);
}

// From the line `first` on, each line without the indentation of `first`, to the first line
// that `is_last` takes (that line included).
std::vector<std::string> Cut(const std::vector<std::string>& lines, const std::string& first,
                             const std::function<bool(const std::string&)>& is_last) {
  std::vector<std::string> cut;
  size_t indent = std::string::npos;
  for (const std::string& line : lines) {
    if (indent == std::string::npos) {
      const size_t at = line.find(first);
      if (at == std::string::npos || line.find_first_not_of(' ') != at) continue;
      indent = at;
    }
    cut.push_back(line.size() > indent ? line.substr(indent) : "");
    if (is_last(cut.back())) break;
  }
  return cut;
}

// From the line `first` on, to the first line that is indented as `first` and is `last`.
std::vector<std::string> Cut(const std::vector<std::string>& lines, const std::string& first,
                             const std::string& last) {
  return Cut(lines, first, [&](const std::string& line) { return line == last; });
}

bool Have(const std::string& tool) {
  return testsupport::RunProgram("sh -c", Quoted("command -v " + tool)).status == 0;
}

// pkg-config over the installed tree.
Outcome PkgConfig(const std::string& args) {
  return testsupport::RunProgram(
      "PKG_CONFIG_PATH=" + Quoted((kLibDir / "pkgconfig").string()) + " pkg-config", args);
}

TEST(LibraryExampleTest, TheHeaderAndThePageGiveTheReadmesExample) {
  const std::string readme = ReadmeExample();
  ASSERT_NE(readme, "");
  // In the header each line of its comment begins with " *".
  std::vector<std::string> comment;
  for (const std::string& line : Lines(ReadAll((kPrefix / "include/coblenix32.h").string()))) {
    comment.push_back(line.rfind(" *", 0) == 0 ? line.substr(2) : line);
  }
  EXPECT_EQ(Joined(Cut(comment, kFirstLine, "}")), readme);
  if (!Have("man")) GTEST_SKIP() << "man-db is missing";
  Outcome page =
      testsupport::RunProgram("LC_ALL=C MANWIDTH=200 MANPAGER=cat man -l",
                              Quoted((kPrefix / "share/man/man3/coblenix32.3.gz").string()));
  ASSERT_EQ(page.status, 0);
  EXPECT_EQ(Joined(Cut(Lines(page.out), kFirstLine, "}")), readme) << page.out;
}

// The installed header is read alone: it includes nothing but the C library's own headers and
// sends the reader to no file of the sources.
TEST(LibraryExampleTest, TheHeaderStandsAlone) {
  const std::string header = ReadAll((kPrefix / "include/coblenix32.h").string());
  ASSERT_NE(header, "");
  for (const std::string& line : Lines(header)) {
    if (line.rfind("#include", 0) == 0) {
      EXPECT_EQ(line, "#include <stdint.h>");
    }
  }
  EXPECT_EQ(header.find(".h\""), std::string::npos);
  // A folder of the sources ("fiscal/line_rate.h"); the settings files' own folder
  // ("/etc/fiscal/puertos.ini") comes after a '/'.
  for (size_t at = header.find("fiscal/"); at != std::string::npos; at = header.find("fiscal/", at + 1)) {
    EXPECT_TRUE(at > 0 && header[at - 1] == '/') << header.substr(at, 40);
  }
}

// The pkg-config file names the prefix the tree was installed at.
TEST(LibraryExampleTest, PkgConfigNamesTheInstalledTree) {
  if (!Have("pkg-config")) GTEST_SKIP() << "pkg-config is missing";
  Outcome prefix = PkgConfig("--variable=prefix coblenix32");
  EXPECT_EQ(prefix.status, 0) << ReadAll("stderr.txt");
  EXPECT_EQ(prefix.out, kPrefix.string() + "\n");
  EXPECT_EQ(PkgConfig("--modversion coblenix32").out, std::string(PROJECT_VERSION) + "\n");
  std::istringstream flags(PkgConfig("--cflags --libs coblenix32").out);
  std::vector<std::string> words;
  for (std::string word; flags >> word;) words.push_back(word);
  EXPECT_EQ(words, (std::vector<std::string>{"-I" + (kPrefix / "include").string(),
                                             "-L" + kLibDir.string(), "-lcoblenix32"}));
}

// The simulated printer program on a pseudo-terminal, and on a TCP port of its own choice when
// `args` ask for one ("--tcp", "0").
class SimulatedPrinter {
 public:
  explicit SimulatedPrinter(std::vector<std::string> args = {"--tcp", "0"}) {
    const bool tcp = std::find(args.begin(), args.end(), "--tcp") != args.end();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    pid_ = testsupport::StartProgram(SIMPRINTER, args, ends[1]);
    close(ends[1]);
    out_ = ends[0];
    // It prints "pty <path>" and "tcp <port>" once it serves.
    std::string printed;
    char buffer[256];
    while (pty_.empty() || (tcp && tcp_.empty())) {
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      printed.append(buffer, static_cast<size_t>(n));
      for (const std::string& line : Lines(printed)) {
        if (printed.find(line + "\n") == std::string::npos) continue;  // not whole yet
        if (line.rfind("pty ", 0) == 0) pty_ = line.substr(4);
        if (line.rfind("tcp ", 0) == 0) tcp_ = line.substr(4);
      }
    }
  }
  ~SimulatedPrinter() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    char buffer[256];
    while (out_ >= 0 && read(out_, buffer, sizeof buffer) > 0) {
    }
    if (out_ >= 0) close(out_);
    if (pid_ > 0) testsupport::WaitProgram(pid_);
  }
  const std::string& pty() const { return pty_; }
  const std::string& tcp() const { return tcp_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pty_, tcp_;
};

class LibraryExampleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Have("pkg-config")) GTEST_SKIP() << "pkg-config is missing";
    std::ofstream("estado.c") << ReadmeExample();
    // The README's command, with the compiler of this build (and its sanitizers), and warnings
    // as errors: the header and the example are clean C.
    const std::string command = "cc estado.c $(pkg-config --cflags --libs coblenix32) -o estado";
    const std::vector<std::string> shown = Block(ReadmeSection(), "$ " + command);
    ASSERT_FALSE(shown.empty()) << "the README builds the example otherwise";
    Outcome built = testsupport::RunProgram(
        "export PKG_CONFIG_PATH=" + Quoted((kLibDir / "pkgconfig").string()) + ";",
        std::string(EXAMPLE_CC) + " -std=c99 -Wall -Wextra -Werror" + command.substr(2) + " " +
            EXAMPLE_LIBS);
    ASSERT_EQ(built.status, 0) << ReadAll("stderr.txt");
    ASSERT_FALSE(printer_.pty().empty());
    ASSERT_FALSE(printer_.tcp().empty());
  }
  // The example run as the README runs it, with the installed library; the printer's names in
  // the README's command are replaced by this printer's.
  Outcome Run(const std::string& environment, const std::string& args) {
    return testsupport::RunProgram(
        "LC_ALL=C LD_LIBRARY_PATH=" + Quoted(kLibDir.string()) + " " + environment +
            " ./estado",
        args);
  }

  testsupport::ScratchDir dir_;
  SimulatedPrinter printer_;
};

TEST_F(LibraryExampleRun, OverAPseudoTerminal) {
  const std::string expected = ReadmeOutput("FISCAL_COM1=/dev/pts/3 ./estado");
  ASSERT_NE(expected, "");
  Outcome run = Run("FISCAL_COM1=" + Quoted(printer_.pty()), "");
  EXPECT_EQ(run.status, 0) << ReadAll("stderr.txt");
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(ReadAll("stderr.txt"), "");
}

TEST_F(LibraryExampleRun, OverTcp) {
  const std::string expected = ReadmeOutput("./estado 127.0.0.1 9100");
  ASSERT_NE(expected, "");
  Outcome run = Run("", "127.0.0.1 " + printer_.tcp());
  EXPECT_EQ(run.status, 0) << ReadAll("stderr.txt");
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(ReadAll("stderr.txt"), "");
}

// The installed page as man shows it, in the C locale, wide enough for no line to break.
std::vector<std::string> PageLines() {
  Outcome page =
      testsupport::RunProgram("LC_ALL=C MANWIDTH=200 MANPAGER=cat man -l",
                              Quoted((kPrefix / "share/man/man3/coblenix32.3.gz").string()));
  EXPECT_EQ(page.status, 0) << ReadAll("stderr.txt");
  return Lines(page.out);
}


const char kTwoPrintersFirstLine[] = "#include <pthread.h>";
const char kTwoPrintersRun[] = "$ FISCAL_COM1=/dev/pts/3 FISCAL_COM2=/dev/pts/4 ./dos COM1 COM2";

// The second example of the page: from its first line to the end of its main.
std::string TwoPrintersExample(const std::vector<std::string>& page) {
  bool returned = false;
  return Joined(Cut(page, kTwoPrintersFirstLine, [&](const std::string& line) {
    const bool last = returned && line == "}";
    returned = returned || line == "  return failed;";
    return last;
  }));
}

// Two simulated printers of two models, each on its pseudo-terminal, asked at the same time from
// two threads by the page's second example.
TEST(LibraryExampleTest, TwoPrintersFromTwoThreads) {
  if (!Have("pkg-config")) GTEST_SKIP() << "pkg-config is missing";
  if (!Have("man")) GTEST_SKIP() << "man-db is missing";
  testsupport::ScratchDir dir;
  const std::vector<std::string> page = PageLines();
  const std::string example = TwoPrintersExample(page);
  ASSERT_NE(example.find("int main"), std::string::npos) << example;
  std::ofstream("dos.c") << example;
  const std::string command = "cc dos.c $(pkg-config --cflags --libs coblenix32) -pthread -o dos";
  ASSERT_FALSE(Cut(page, "$ " + command, [](const std::string&) { return true; }).empty())
      << "the page builds the example otherwise";
  Outcome built = testsupport::RunProgram(
      "export PKG_CONFIG_PATH=" + Quoted((kLibDir / "pkgconfig").string()) + ";",
      std::string(EXAMPLE_CC) + " -std=c99 -Wall -Wextra -Werror" + command.substr(2) + " " +
          EXAMPLE_LIBS);
  ASSERT_EQ(built.status, 0) << ReadAll("stderr.txt");
  // What the page shows after the run.
  std::vector<std::string> shown =
      Cut(page, kTwoPrintersRun, [](const std::string& line) { return line.empty(); });
  ASSERT_GE(shown.size(), 2u);
  shown.erase(shown.begin());
  if (shown.back().empty()) shown.pop_back();
  SimulatedPrinter first(std::vector<std::string>{});
  SimulatedPrinter second({"--model", "rd47"});
  ASSERT_FALSE(first.pty().empty());
  ASSERT_FALSE(second.pty().empty());
  Outcome run = testsupport::RunProgram(
      "LC_ALL=C LD_LIBRARY_PATH=" + Quoted(kLibDir.string()) + " FISCAL_COM1=" +
          Quoted(first.pty()) + " FISCAL_COM2=" + Quoted(second.pty()) + " ./dos",
      "COM1 COM2");
  EXPECT_EQ(run.status, 0) << ReadAll("stderr.txt");
  EXPECT_EQ(run.out, Joined(shown));
  EXPECT_EQ(ReadAll("stderr.txt"), "");
}

}  // namespace
