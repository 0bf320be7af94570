// The README's set-up and month as a shop meets them, with the installed programs: the search that
// finds the printer and saves its port prints the lines the set-up shows, and what it saved is
// what the month's cron job reaches the printer by; the month's script works out last month and
// names its files after it, and ends with 1 and its one line whenever a tool's exit status or the
// line of Zs without tape says the month is not whole. The crontab line runs as cron runs it:
// /bin/sh, no port variable, the clock of a February morning (a `date` of the test's in front of
// the system's, for what asks for today).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "install/tests/readme_printer.h"
#include "install/tests/readme_text.h"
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

// The month's script: the block that begins with its interpreter line.
std::string MonthScript() {
  for (const std::vector<std::string>& block : BlocksOf("A typical month")) {
    if (!block.empty() && block.front() == "#!/bin/bash") return readme::Joined(block);
  }
  return "";
}

// The crontab line: the block of one line that runs the script.
std::string CrontabLine() {
  for (const std::vector<std::string>& block : BlocksOf("A typical month")) {
    if (block.size() == 1 && block.front().find("./mes.sh") != std::string::npos) return block[0];
  }
  return "";
}

// The system's date, for the test's own to hand on to.
std::string SystemDate() {
  for (const char* path : {"/usr/bin/date", "/bin/date"}) {
    if (fs::exists(path)) return path;
  }
  return "";
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = 0; !from.empty() && (at = text.find(from, at)) != std::string::npos;
       at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

bool Has(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A shop's account: its home with the script in ~/fiscal, a simulated printer of 5 closed days in
// January 2008, the installed programs on the PATH behind a `date` that says it is 1 February
// 2008 at 06:07 (the crontab line's hour) unless asked for another day.
class ReadmeMonth : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(printer_.pty().empty()) << "the simulated printer did not start";
    fs::create_directories(fiscal_);
    fs::create_directories(scratch_ / "bin");
    const std::string script = MonthScript();
    ASSERT_NE(script, "") << "the README gives no month's script";
    std::ofstream(fiscal_ / "mes.sh") << script;
    fs::permissions(fiscal_ / "mes.sh", fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
    const std::string date = SystemDate();
    ASSERT_NE(date, "");
    std::ofstream(scratch_ / "bin/date")
        << "#!/bin/sh\ncase \" $* \" in *\" -d \"*) exec " << date << " \"$@\" ;; esac\nexec "
        << date << " -d '2008-02-01 06:07' \"$@\"\n";
    fs::permissions(scratch_ / "bin/date", fs::perms::owner_all);
  }
  // The script (or `command`) in ~/fiscal, the port given as a shell would give it.
  readme::BashRun Run(const std::string& command) {
    return readme::Bash(fiscal_, "export FISCAL_COM1=" + printer_.pty() + "; " + command);
  }
  void ExpectTheMonthsFiles(const std::string& month) {
    for (const char* kind : {"ventas", "zetas"}) {
      const fs::path xml = fiscal_ / (std::string(kind) + "-" + month + ".xml");
      SCOPED_TRACE(xml.string());
      ASSERT_TRUE(fs::exists(xml));
      EXPECT_EQ(testsupport::XmllintComplaint(xml.string()), "");
    }
    EXPECT_TRUE(fs::exists(fiscal_ / ("audit-" + month + ".dat")));
    EXPECT_TRUE(fs::exists(fiscal_ / ("key-" + month + ".asc")));
    EXPECT_TRUE(fs::exists(fiscal_ / ("registro-" + month + ".txt")));
    EXPECT_FALSE(fs::exists(fiscal_ / "audit.dat"));
  }

  testsupport::ScratchDir scratch_;
  const fs::path home_ = scratch_ / "tienda";
  const fs::path fiscal_ = home_ / "fiscal";
  readme::ControlledPrinter printer_{kBuild / "testing/simprinter/simprinter-run", scratch_.path()};
  testsupport::ScopedEnv path_{"PATH", ((scratch_ / "bin").string() + ":" +
                                        (kInstalled / "bin").string() + ":" + std::getenv("PATH"))
                                           .c_str()};
  testsupport::ScopedEnv home_env_{"HOME", home_.c_str()};
  testsupport::ScopedEnv config_{"XDG_CONFIG_HOME", nullptr};
  testsupport::ScopedEnv system_{"FISCAL_SYSTEM_PORTS_FILE", (scratch_ / "etc.ini").c_str()};
  testsupport::ScopedEnv port_{"FISCAL_COM1", nullptr};
  testsupport::ScopedEnv rate_{"FISCAL_BAUD1", nullptr};
  testsupport::ScopedEnv locale_{"LC_ALL", "C.UTF-8"};
  testsupport::ScopedEnv trace_{"FILELOG", nullptr};
};

TEST_F(ReadmeMonth, TheScriptDoesTheMonthItIsGiven) {
  const readme::BashRun run = Run("./mes.sh 2008-01");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0) << run.out << ReadAll((fiscal_ / "registro-2008-01.txt").string());
  EXPECT_EQ(run.out,
            "mes.sh 2008-01: ventas-2008-01.xml, zetas-2008-01.xml, audit-2008-01.dat, "
            "key-2008-01.asc\n");
  ExpectTheMonthsFiles("2008-01");
  // What the README says of the tape kept under the month's names.
  const std::string again = "trosvane -i audit-2008-01.dat -k key-2008-01.asc";
  EXPECT_NE(readme::Joined(readme::Section(README, "A typical month")).find("`" + again + "`"),
            std::string::npos);
  const readme::BashRun checked = Run(again + " -o otra.xml");
  EXPECT_EQ(checked.status, 0) << checked.out;
  EXPECT_TRUE(Has(checked.out, "La cinta es auténtica")) << checked.out;
}

struct Incomplete {
  const char* name;
  const char* control;  // what the printer is given first ("" nothing)
  const char* month;
  const char* line;     // the script's one line
};

void PrintTo(const Incomplete& c, std::ostream* os) { *os << c.name; }

class ReadmeMonthIncomplete : public ReadmeMonth,
                              public ::testing::WithParamInterface<Incomplete> {};

// Each tool's status is checked, and the line of Zs without tape, which leaves the status as it
// is: the script ends with 1 and says which.
TEST_P(ReadmeMonthIncomplete, EndsWithOneAndSaysWhy) {
  const Incomplete& c = GetParam();
  if (c.control[0] != '\0') {
    ASSERT_EQ(printer_.Control(c.control), "ok");
  }
  const readme::BashRun run = Run(std::string("./mes.sh ") + c.month + " 2> error.txt");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(ReadAll((fiscal_ / "error.txt").string()), std::string(c.line) + "\n");
}

const Incomplete kIncomplete[] = {
    {"ZsWithoutTape", "tape 3 missing", "2008-01",
     "mes.sh 2008-01: faltan Zetas en la cinta (vea registro-2008-01.txt)"},
    {"TapeNotAuthentic", "tape 3 damaged", "2008-01",
     "mes.sh 2008-01: fandrel terminó con 2 (vea registro-2008-01.txt)"},
    {"MonthWithoutZ", "", "2008-03", "mes.sh 2008-03: fandrel terminó con 9 (vea registro-2008-03.txt)"},
    {"FiscalMemoryRefused", "fault add error_answer 3c 1 forever", "2008-01",
     "mes.sh 2008-01: belquist terminó con 2 (vea registro-2008-01.txt)"},
};

INSTANTIATE_TEST_SUITE_P(Months, ReadmeMonthIncomplete, ::testing::ValuesIn(kIncomplete),
                         [](const ::testing::TestParamInfo<Incomplete>& p) {
                           return std::string(p.param.name);
                         });

// The set-up's search saves the printer; the crontab line then runs the script for January, as
// cron would on 1 February, reaching the printer through what was saved alone.
TEST_F(ReadmeMonth, TheCrontabLineDoesLastMonthWithThePortTheSearchSaved) {
  const std::string line = CrontabLine();
  ASSERT_NE(line, "") << "the README gives no crontab line";
  // Minute, hour, day of the month, month and day of the week, then the command.
  std::vector<std::string> fields;
  size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    const size_t end = line.find(' ', at);
    ASSERT_NE(end, std::string::npos) << line;
    fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"7", "6", "1", "*", "*"}));
  const readme::BashRun saved =
      readme::Bash(home_, "buscar-impresor -g 1 " + printer_.pty() + " 2>&1");
  ASSERT_EQ(saved.status, 0) << saved.out;
  std::ofstream(scratch_ / "cron.sh") << line.substr(at) << "\n";
  const readme::BashRun cron = readme::Bash(home_, "exec /bin/sh " + (scratch_ / "cron.sh").string());
  ASSERT_TRUE(cron.ended);
  EXPECT_EQ(cron.status, 0) << ReadAll((fiscal_ / "mes.log").string());
  EXPECT_EQ(ReadAll((fiscal_ / "mes.log").string()),
            "mes.sh 2008-01: ventas-2008-01.xml, zetas-2008-01.xml, audit-2008-01.dat, "
            "key-2008-01.asc\n");
  ExpectTheMonthsFiles("2008-01");
}

// The two lines of the set-up's search as buscar-impresor prints them for this printer, but for
// its device, its rate (the README's printer is at 19200) and where the file lies.
TEST_F(ReadmeMonth, TheSearchPrintsWhatTheSetUpShows) {
  std::vector<std::string> shown;
  for (const std::vector<std::string>& block : readme::Blocks(readme::Section(README, "Set-up"))) {
    if (block.size() == 2 && block[1].rfind("Guardado en ", 0) == 0) shown = block;
  }
  ASSERT_EQ(shown.size(), 2u) << "the set-up shows no search";
  const std::string device = shown[0].substr(0, shown[0].find(':'));
  const readme::BashRun run = readme::Bash(home_, "buscar-impresor -g 1 " + printer_.pty());
  ASSERT_EQ(run.status, 0) << run.out;
  std::string out = run.out;
  const std::string file =
      fs::exists(home_ / ".config/fiscal/puertos.ini") ? (home_ / ".config/fiscal/puertos.ini").string()
                                                        : (scratch_ / "etc.ini").string();
  Replace(out, printer_.pty(), device);
  Replace(out, "9600", "19200");
  Replace(out, file, "/home/tienda/.config/fiscal/puertos.ini");
  EXPECT_EQ(out, readme::Joined(shown));
}

// The line rate's search, as the README runs it, says what it found on the standard error.
TEST_F(ReadmeMonth, TheRateSearchSaysWhatItFound) {
  const std::vector<std::vector<std::string>> blocks = BlocksOf("Line rate");
  ASSERT_GE(blocks.size(), 2u);
  ASSERT_EQ(blocks[0].size(), 2u);
  EXPECT_EQ(blocks[0][1], "export FISCAL_BAUD1=115200");
  const readme::BashRun run = Run(blocks[0][0] + " 2>&1 > /dev/null");
  EXPECT_EQ(run.status, 0) << run.out;
  std::string out = run.out;
  Replace(out, "a 9600 baudios", "a 115200 baudios");
  EXPECT_EQ(out, readme::Joined(blocks[1]));
}

}  // namespace
