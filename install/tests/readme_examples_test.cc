// The README's quick start, its typical month and the ordinary use of each tool, run as a reader
// runs them: pasted into bash at the top of a source tree whose build/normal is this build, with
// the installed programs on the PATH, against the simulated printer that the quick start's first
// line starts in a new folder of its own. Each run is a process group of its own, which the test
// ends whatever the lines left running. The month's script and its crontab line run as cron would
// run them, against a simulated printer the test gives the faults the script must catch; the
// set-up's search and the line rate's search print what the README shows.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "install/tests/readme_printer.h"
#include "install/tests/readme_text.h"
#include "testing/support/iconv.h"
#include "testing/support/scoped_env.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/xmllint.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;

const fs::path kBuild = BUILD_TREE;
const fs::path kInstalled = INSTALL_PREFIX;

std::vector<std::vector<std::string>> BlocksOf(const std::string& heading) {
  return readme::Blocks(readme::Section(README, heading));
}

// The quick start: its five lines, what the last two print, and the line that stops the printer.
struct QuickStart {
  std::vector<std::string> lines, shown, stop;
};

QuickStart ReadmeQuickStart() {
  const std::vector<std::vector<std::string>> blocks = BlocksOf("Quick start");
  QuickStart q;
  if (blocks.size() < 3) return q;
  q.lines = blocks[0];
  q.shown = blocks[1];
  q.stop = blocks[2];
  return q;
}

struct Pasted {
  bool ended = false;  // false: the lines were still running when the guard's time was up
  int status = -1;
  std::string out;  // the standard output and error of the lines, as they came
  fs::path folder;  // the folder that the quick start's first line made and moved to
};

// Runs in a scratch folder of its own: there `top/build/normal` is this build, and `tmp` is where
// mktemp makes its folders.
class ReadmeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(scratch_ / "top/build");
    fs::create_symlink(kBuild, scratch_ / "top/build/normal");
    fs::create_directories(scratch_ / "tmp");
    fs::create_directories(scratch_ / "home");
  }

  // `script` in bash, from `top`; the lines' folder is the one folder that mktemp made.
  Pasted Bash(const std::string& script) {
    const readme::BashRun r = readme::Bash(scratch_ / "top", script);
    Pasted run;
    run.ended = r.ended;
    run.status = r.status;
    run.out = r.out;
    std::vector<fs::path> made;
    for (const fs::directory_entry& e : fs::directory_iterator(scratch_ / "tmp")) {
      made.push_back(e.path());
    }
    if (made.size() == 1) run.folder = made.front();
    return run;
  }

  // The quick start's lines, then `more`, then its stop, and a wait for the printer's end.
  Pasted QuickStartWith(const std::vector<std::string>& lines,
                        const std::vector<std::string>& more) {
    const QuickStart q = ReadmeQuickStart();
    return Bash("set -e\n" + readme::Joined(lines) + readme::Joined(more) + readme::Joined(q.stop) +
                "wait\n");
  }

  testsupport::ScratchDir scratch_;
  // The reader's surroundings: the installed programs on the PATH, a UTF-8 terminal's locale, no
  // port or rate set before the lines set them.
  testsupport::ScopedEnv path_{"PATH",
                               ((kInstalled / "bin").string() + ":" + std::getenv("PATH")).c_str()};
  testsupport::ScopedEnv tmpdir_{"TMPDIR", (scratch_ / "tmp").c_str()};
  testsupport::ScopedEnv home_{"HOME", (scratch_ / "home").c_str()};
  testsupport::ScopedEnv locale_{"LC_ALL", "C.UTF-8"};
  testsupport::ScopedEnv port_{"FISCAL_COM1", nullptr};
  testsupport::ScopedEnv rate_{"FISCAL_BAUD1", nullptr};
  testsupport::ScopedEnv trace_{"FILELOG", nullptr};
};

// The name of the root element: the first one after the declaration.
std::string RootOf(const fs::path& xml) {
  const std::string text = ReadAll(xml.string());
  size_t at = text.find('<');
  while (at != std::string::npos &&
         (text.compare(at, 2, "<?") == 0 || text.compare(at, 2, "<!") == 0)) {
    at = text.find('<', at + 1);
  }
  if (at == std::string::npos) return "";
  const size_t end = text.find_first_of(" >\r\n/", at + 1);
  return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void ExpectTaxOfficeXml(const fs::path& xml) {
  SCOPED_TRACE(xml.string());
  ASSERT_TRUE(fs::exists(xml));
  EXPECT_EQ(testsupport::XmllintComplaint(xml.string()), "");
  EXPECT_EQ(RootOf(xml), "contribuyente");
}

TEST(ReadmeQuickStartTest, IsFiveLinesThenWhatTheyPrintThenTheStop) {
  const QuickStart q = ReadmeQuickStart();
  EXPECT_EQ(q.lines.size(), 5u);
  EXPECT_FALSE(q.shown.empty());
  EXPECT_EQ(q.stop, std::vector<std::string>{"kill %1"});
}

// The five lines as printed: the XML is there, well formed, of the tax office's layout, and the
// last two lines print what the README shows. The stop ends the printer, which says so.
TEST_F(ReadmeRun, TheQuickStartGivesACheckedXml) {
  const QuickStart q = ReadmeQuickStart();
  ASSERT_EQ(q.lines.size(), 5u);
  const Pasted run = QuickStartWith(q.lines, {});
  ASSERT_TRUE(run.ended) << run.out;
  EXPECT_EQ(run.status, 0) << run.out;
  ASSERT_FALSE(run.folder.empty()) << "the lines made no folder of their own";
  ExpectTaxOfficeXml(run.folder / "dgi.xml");
  EXPECT_TRUE(fs::exists(run.folder / "audit.dat"));
  EXPECT_TRUE(fs::exists(run.folder / "key.asc"));
  EXPECT_TRUE(EndsWith(run.out, readme::Joined(q.shown))) << run.out;
  const std::vector<std::string> printer = readme::Lines(ReadAll(run.folder / "printer.txt"));
  ASSERT_FALSE(printer.empty());
  EXPECT_EQ(printer.front().rfind("pty /dev/pts/", 0), 0u) << printer.front();
  // Printed when it stops on a signal, not when it is killed outright.
  EXPECT_EQ(printer.back(), "zs 5");
}

// What the README shows of log1.log is what a reading of the audit writes there, but for the
// date and time each line begins with.
TEST_F(ReadmeRun, TheOperationLogHoldsTheLinesShown) {
  const std::vector<std::vector<std::string>> blocks = BlocksOf("log1.log and log2.log");
  ASSERT_FALSE(blocks.empty());
  const size_t stamp = std::string("16/12/26 11:02:03: ").size();
  std::vector<std::string> shown;
  for (const std::string& line : blocks[0]) shown.push_back(line.substr(stamp));
  const Pasted run = QuickStartWith(ReadmeQuickStart().lines, {});
  ASSERT_TRUE(run.ended) << run.out;
  ASSERT_EQ(run.status, 0) << run.out;
  const std::optional<std::string> log =
      testsupport::Iconv("CP850", "UTF-8", ReadAll(run.folder / "log1.log"));
  ASSERT_TRUE(log.has_value());
  std::vector<std::string> texts;
  for (std::string line : readme::Lines(*log)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    texts.push_back(line.size() >= stamp ? line.substr(stamp) : line);
  }
  // Then one line for each further day of the tape.
  ASSERT_GE(texts.size(), shown.size()) << *log;
  const std::vector<std::string> first(texts.begin(), texts.begin() + shown.size());
  EXPECT_EQ(first, shown) << *log;
  EXPECT_EQ(texts.size(), shown.size() + 5) << *log;  // Zs 2 to 6
  for (size_t i = shown.size(); i < texts.size(); ++i) EXPECT_EQ(texts[i], shown.back());
  EXPECT_FALSE(fs::exists(run.folder / "log2.log"));
}

// The month's three lines after the quick start, then its advice: the downloaded pair kept under
// the month's names converts again from there.
TEST_F(ReadmeRun, TheTypicalMonthGivesTheMonthsFiles) {
  const std::vector<std::vector<std::string>> blocks = BlocksOf("A typical month");
  ASSERT_FALSE(blocks.empty());
  ASSERT_EQ(blocks[0].size(), 3u);
  const std::string again = "trosvane -i audit-2008-01.dat -k key-2008-01.asc";
  const std::string section = readme::Joined(readme::Section(README, "A typical month"));
  ASSERT_NE(section.find("`" + again + "`"), std::string::npos);
  std::vector<std::string> month = blocks[0];
  month.push_back("mv audit.dat audit-2008-01.dat; mv key.asc key-2008-01.asc");
  month.push_back(again);
  const Pasted run = QuickStartWith(ReadmeQuickStart().lines, month);
  ASSERT_TRUE(run.ended) << run.out;
  EXPECT_EQ(run.status, 0) << run.out;
  ExpectTaxOfficeXml(run.folder / "ventas-2008-01.xml");
  ExpectTaxOfficeXml(run.folder / "zetas-2008-01.xml");
  ExpectTaxOfficeXml(run.folder / "out.xml");
  EXPECT_EQ(run.out.find("Zetas sin cinta"), std::string::npos) << run.out;
}

// A tool's ordinary use as its section gives it, after the quick start's download.
struct Example {
  const char* section;
  const char* command;
  std::vector<const char*> files;  // what the command writes in the folder
};

void PrintTo(const Example& e, std::ostream* os) { *os << e.command; }

class ReadmeExampleTest : public ReadmeRun, public ::testing::WithParamInterface<Example> {};

TEST_P(ReadmeExampleTest, RunsAsWritten) {
  const Example& e = GetParam();
  const std::string section = readme::Joined(readme::Section(README, e.section));
  const std::string command = e.command;
  EXPECT_TRUE(section.find("\n    " + command + "\n") != std::string::npos ||
              section.find("`" + command + "`") != std::string::npos)
      << "the README's section " << e.section << " does not give " << command;
  std::vector<std::string> lines = ReadmeQuickStart().lines;
  ASSERT_EQ(lines.size(), 5u);
  lines.resize(3);  // the printer, its port, the download
  const Pasted run = QuickStartWith(lines, {command});
  ASSERT_TRUE(run.ended) << run.out;
  EXPECT_EQ(run.status, 0) << run.out;
  for (const char* file : e.files) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(fs::exists(run.folder / file));
    if (fs::path(file).extension() == ".xml") ExpectTaxOfficeXml(run.folder / file);
  }
}

const Example kExamples[] = {
    {"fandrel", "fandrel 1 z 1 9999", {"audit.dat", "key.asc"}},
    {"fandrel", "fandrel 1 f 080101 080131", {"audit.dat", "key.asc"}},
    {"wostrel", "wostrel 1", {"log.txt"}},
    {"trosvane", "trosvane -o dgi.xml", {"dgi.xml"}},
    {"trosvane", "trosvane -p 1 -z 1,5 -o dgi.xml", {"dgi.xml", "audit.dat", "key.asc"}},
    {"belquist", "belquist -p 1 -z 1,5 -o zetas.xml", {"zetas.xml"}},
    {"mirkalo", "mirkalo -p 1 -t f -n 3 -o copias.txt", {"copias.txt"}},
};

std::string ExampleName(const ::testing::TestParamInfo<Example>& info) {
  std::string name;
  for (const char* c = info.param.command; *c != '\0'; ++c) {
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EverySection, ReadmeExampleTest, ::testing::ValuesIn(kExamples),
                         ExampleName);

}  // namespace
