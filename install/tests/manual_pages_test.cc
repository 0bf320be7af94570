// The manual pages (install/man), the programs' and the library's: each is read by groff, man and
// mandoc without a warning, shows its accented letters on a UTF-8 terminal, has the sections a
// reader looks for, and a program's lists the exit statuses of the README's table for it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Outcome;
using testsupport::ReadAll;

const fs::path kSources = MAN_PAGE_SOURCES;  // the pages as written
const fs::path kBuilt = MAN_PAGES_BUILT;     // the pages as installed, compressed

struct Page {
  std::string name;
  char section;  // '1' a program, '3' the library
};

void PrintTo(const Page& page, std::ostream* os) { *os << page.name << "." << page.section; }

const std::vector<Page> kPages = {{"mirkalo", '1'}, {"trosvane", '1'}, {"belquist", '1'},
                                  {"fandrel", '1'}, {"wostrel", '1'},  {"decrypt", '1'},
                                  {"Kestrova", '1'}, {"Impuestos", '1'}, {"coblenix32", '3'}};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Have(const std::string& tool) {
  return testsupport::RunProgram("sh -c", Quoted("command -v " + tool)).status == 0;
}

class ManualPageTest : public ::testing::TestWithParam<Page> {
 protected:
  std::string File() const { return GetParam().name + "." + GetParam().section; }
  fs::path Source() const { return kSources / File(); }
  fs::path Built() const { return kBuilt / (File() + ".gz"); }
  // The page as man shows it, in the locale given, 80 columns wide.
  std::string Shown(const std::string& locale) {
    Outcome r = testsupport::RunProgram(
        "LC_ALL=" + locale + " MANWIDTH=80 MANPAGER=cat man -l", Quoted(Built().string()));
    EXPECT_EQ(r.status, 0) << ReadAll("stderr.txt");
    return r.out;
  }

  testsupport::ScratchDir dir_;
};

// As lintian checks a page (man --warnings), and as groff and mandoc read it: not a word.
TEST_P(ManualPageTest, ReadsWithoutAWarning) {
  if (!Have("man") || !Have("groff")) GTEST_SKIP() << "man-db or groff is missing";
  Outcome man = testsupport::RunProgram("LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l -Tutf8 -Z",
                                        Quoted(Built().string()) + " >page.out");
  EXPECT_EQ(man.status, 0);
  EXPECT_EQ(ReadAll("stderr.txt"), "");
  Outcome groff = testsupport::RunProgram("groff -ww -z -man", Quoted(Source().string()));
  EXPECT_EQ(groff.status, 0);
  EXPECT_EQ(ReadAll("stderr.txt"), "");
  if (Have("mandoc")) {
    Outcome mandoc = testsupport::RunProgram("mandoc -Tlint -W warning", Quoted(Source().string()));
    EXPECT_EQ(mandoc.status, 0) << mandoc.out;
    EXPECT_EQ(mandoc.out + ReadAll("stderr.txt"), "");
  }
}

// The accented letters are written as groff's escapes, so the source is plain ASCII, and a
// UTF-8 terminal shows them as letters; an ASCII one shows the bare letters.
TEST_P(ManualPageTest, ShowsTheAccentedLetters) {
  if (!Have("man")) GTEST_SKIP() << "man-db is missing";
  for (unsigned char c : ReadAll(Source().string())) ASSERT_LT(c, 0x80) << Source();
  const std::string utf8 = Shown("C.UTF-8");
  EXPECT_NE(utf8.find("DESCRIPCI\u00d3N"), std::string::npos) << utf8;
  EXPECT_NE(utf8.find("V\u00c9ASE TAMBI\u00c9N"), std::string::npos);
  EXPECT_NE(utf8.find(" impresor"), std::string::npos);
  EXPECT_EQ(utf8.find("\\["), std::string::npos) << "an escape that groff did not know";
  const std::string ascii = Shown("C");
  EXPECT_NE(ascii.find("DESCRIPCION"), std::string::npos) << ascii;
  for (unsigned char c : ascii) ASSERT_LT(c, 0x80);
}

// The name line that apropos and whatis read, and the sections a reader looks for.
TEST_P(ManualPageTest, HasTheNameLineAndTheSections) {
  const std::vector<std::string> lines = Lines(ReadAll(Source().string()));
  std::vector<std::string> sections;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(".SH ", 0) == 0) sections.push_back(lines[i].substr(4));
    if (lines[i] == ".SH NOMBRE") {
      ASSERT_LT(i + 1, lines.size());
      EXPECT_EQ(lines[i + 1].rfind(GetParam().name + " \\- ", 0), 0u) << lines[i + 1];
    }
  }
  // A program ends with an exit status, the library's functions with their results.
  const char* outcome = GetParam().section == '1' ? "ESTADO DE SALIDA" : "RESULTADOS";
  for (const char* wanted : {"NOMBRE", "SINOPSIS", "DESCRIPCI\\['O]N", "ENTORNO", "ARCHIVOS",
                             outcome, "EJEMPLOS", "V\\['E]ASE TAMBI\\['E]N"}) {
    bool found = false;
    for (const std::string& s : sections) found |= s == wanted;
    EXPECT_TRUE(found) << wanted;
  }
}

std::string PageName(const ::testing::TestParamInfo<Page>& info) {
  return info.param.name + "_" + info.param.section;
}

INSTANTIATE_TEST_SUITE_P(EveryPage, ManualPageTest, ::testing::ValuesIn(kPages), PageName);

// The exit statuses in the rows of each table of the README, by the section that holds it.
std::map<std::string, std::vector<std::set<int>>> ReadmeTables() {
  std::map<std::string, std::vector<std::set<int>>> tables;
  std::string section;
  bool in_table = false;
  for (const std::string& line : Lines(ReadAll(README))) {
    if (line.rfind("## ", 0) == 0) section = line.substr(3);
    const bool row = line.size() > 2 && line[0] == '|' && line[1] == ' ' &&
                     std::isdigit(static_cast<unsigned char>(line[2]));
    if (line.rfind("| exit code |", 0) == 0) {
      tables[section].emplace_back();
      in_table = true;
    } else if (in_table && row) {
      tables[section].back().insert(std::stoi(line.substr(2)));
    } else if (line.empty() || line[0] != '|') {
      in_table = false;
    }
  }
  return tables;
}

// The statuses under the page's ESTADO DE SALIDA: each is a ".TP" tag ".B <status>".
std::set<int> PageStatuses(const std::string& program) {
  std::set<int> statuses;
  const std::vector<std::string> lines = Lines(ReadAll((kSources / (program + ".1")).string()));
  bool in_section = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(".SH ", 0) == 0) in_section = lines[i] == ".SH ESTADO DE SALIDA";
    if (in_section && lines[i] == ".TP" && i + 1 < lines.size() &&
        lines[i + 1].rfind(".B ", 0) == 0) {
      statuses.insert(std::stoi(lines[i + 1].substr(3)));
    }
  }
  return statuses;
}

TEST(ManualPageExitStatusTest, EachConsoleToolListsTheStatusesOfTheReadme) {
  const auto tables = ReadmeTables();
  const std::map<std::string, std::pair<std::string, size_t>> table_of = {
      {"mirkalo", {"mirkalo", 0}},          {"trosvane", {"trosvane", 0}},
      {"belquist", {"belquist", 0}},        {"fandrel", {"fandrel and wostrel", 0}},
      {"wostrel", {"fandrel and wostrel", 1}}, {"decrypt", {"decrypt", 0}},
  };
  for (const auto& [program, place] : table_of) {
    SCOPED_TRACE(program);
    auto it = tables.find(place.first);
    ASSERT_NE(it, tables.end()) << "README has no section " << place.first;
    ASSERT_GT(it->second.size(), place.second);
    const std::set<int>& readme = it->second[place.second];
    EXPECT_GE(readme.size(), 3u);
    EXPECT_EQ(PageStatuses(program), readme);
  }
}

}  // namespace
