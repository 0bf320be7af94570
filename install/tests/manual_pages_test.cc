// The manual pages (install/man), the programs' and the library's: each is read by groff, man and
// mandoc without a warning, shows its accented letters on a UTF-8 terminal, has the sections a
// reader looks for, and a program's lists the exit statuses of the README's table for it. A
// program's page also carries the project's version, its sections in their order, the author and
// where to report a fault, and leads to the other programs and the installed README; a console
// program's synopsis is the usage line the program prints, every term of it described.
#include <gtest/gtest.h>

#include <algorithm>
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

const std::vector<Page> kPages = {{"mirkalo", '1'},  {"trosvane", '1'},        {"belquist", '1'},
                                  {"fandrel", '1'},  {"wostrel", '1'},         {"decrypt", '1'},
                                  {"buscar-impresor", '1'}, {"Kestrova", '1'}, {"Impuestos", '1'},
                                  {"coblenix32", '3'}};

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
  Outcome groff =
      testsupport::RunProgram("groff -ww -z -man -Tutf8", Quoted(Source().string()));
  EXPECT_EQ(groff.status, 0);
  EXPECT_EQ(ReadAll("stderr.txt"), "");
}

TEST_P(ManualPageTest, MandocFindsNothingToSay) {
  if (!Have("mandoc")) GTEST_SKIP() << "mandoc is missing (scripts/setup.sh installs it)";
  Outcome mandoc = testsupport::RunProgram("mandoc -Tlint -W warning", Quoted(Source().string()));
  EXPECT_EQ(mandoc.status, 0) << mandoc.out;
  EXPECT_EQ(mandoc.out + ReadAll("stderr.txt"), "");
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
      // A '-' of the name is written as the minus it is ("buscar\-impresor").
      std::string name;
      for (char c : GetParam().name) name += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_EQ(lines[i + 1].rfind(name + " \\- ", 0), 0u) << lines[i + 1];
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

// A test's name holds no '-': buscar-impresor's tests are buscar_impresor's.
std::string TestName(std::string name) {
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

std::string PageName(const ::testing::TestParamInfo<Page>& info) {
  return TestName(info.param.name) + "_" + info.param.section;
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
      {"mirkalo", {"mirkalo", 0}},   {"trosvane", {"trosvane", 0}},
      {"belquist", {"belquist", 0}}, {"fandrel", {"fandrel", 0}},
      {"wostrel", {"wostrel", 0}},   {"decrypt", {"decrypt", 0}},
      {"buscar-impresor", {"buscar-impresor", 0}},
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

// What follows holds each program's page to the program, the project and the other pages.

// The sections of a page as groff shows them on a UTF-8 terminal, in their order: each heading
// with its body, a very wide line per paragraph as far as it goes, its blanks and line ends one
// space each.
using Sections = std::vector<std::pair<std::string, std::string>>;

Sections ShownSections(const fs::path& page) {
  const Outcome r = testsupport::RunProgram("groff -man -Tutf8 -P-cbou -rLL=250n",
                                            Quoted(page.string()));
  EXPECT_EQ(r.status, 0) << ReadAll("stderr.txt");
  Sections sections;
  for (const std::string& line : Lines(r.out)) {
    if (line.empty()) continue;
    const bool header_or_footer = line[0] != ' ' && line.find("(1)") != std::string::npos;
    if (header_or_footer) continue;
    if (line[0] != ' ') {
      sections.emplace_back(line, "");
      continue;
    }
    if (sections.empty()) continue;
    std::string& body = sections.back().second;
    std::istringstream words(line);
    for (std::string word; words >> word;) body += (body.empty() ? "" : " ") + word;
  }
  return sections;
}

// The body under a heading; empty when the page has no such section.
std::string Body(const Sections& sections, const std::string& heading) {
  for (const auto& [h, body] : sections) {
    if (h == heading) return body;
  }
  return "";
}

bool Has(const Sections& sections, const std::string& heading) {
  for (const auto& [h, body] : sections) {
    if (h == heading) return true;
  }
  return false;
}

// The programs' headings, in the order in which a page has those it has.
const std::vector<std::string> kSectionOrder = {
    "NOMBRE", "SINOPSIS", "DESCRIPCI\u00d3N", "OPCIONES", "ARGUMENTOS", "ARCHIVOS", "ENTORNO",
    "ESTADO DE SALIDA", "MENSAJES", "EJEMPLOS", "CASOS ESPECIALES", "AUTOR", "ERRORES",
    "V\u00c9ASE TAMBI\u00c9N"};

const std::vector<std::string> kPrograms = {"mirkalo",  "trosvane",        "belquist",
                                            "fandrel",  "wostrel",         "decrypt",
                                            "Kestrova", "Impuestos",       "buscar-impresor"};

constexpr char kInstalledReadme[] = "/usr/share/doc/fiscaltools/README.md.gz";

// The address that the packages name for their maintainer, between the angle brackets of the
// control file's Maintainer field.
std::string MaintainerAddress() {
  for (const std::string& line : Lines(ReadAll(DEBIAN_CONTROL))) {
    if (line.rfind("Maintainer:", 0) != 0) continue;
    const size_t open = line.find('<'), close = line.find('>');
    if (open != std::string::npos && close != std::string::npos && open < close) {
      return line.substr(open + 1, close - open - 1);
    }
  }
  return "";
}

class ProgramPageTest : public ::testing::TestWithParam<std::string> {
 protected:
  fs::path Source() const { return kSources / (GetParam() + ".1"); }

  testsupport::ScratchDir dir_;
};

// The title line names the project and its version, as the build knows them.
TEST_P(ProgramPageTest, TitleLineCarriesTheProjectVersion) {
  std::string upper = GetParam();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::string> lines = Lines(ReadAll(Source().string()));
  bool found = false;
  for (const std::string& line : lines) {
    if (line.rfind(".TH ", 0) != 0) continue;
    found = true;
    EXPECT_EQ(line.rfind(".TH " + upper + " 1 ", 0), 0u) << line;
    EXPECT_NE(line.find(" \"fiscaltools " PROJECT_VERSION "\" "), std::string::npos) << line;
  }
  EXPECT_TRUE(found);
}

// The library's page carries the same version on its title line.
TEST(LibraryPageTest, TitleLineCarriesTheProjectVersion) {
  const std::vector<std::string> lines = Lines(ReadAll((kSources / "coblenix32.3").string()));
  ASSERT_GT(lines.size(), 1u);
  const std::string& title = lines[1];
  EXPECT_EQ(title.rfind(".TH COBLENIX32 3 ", 0), 0u) << title;
  EXPECT_NE(title.find(" \"fiscaltools " PROJECT_VERSION "\" "), std::string::npos) << title;
}

TEST_P(ProgramPageTest, SectionsComeInTheirOrder) {
  size_t place = 0;
  for (const auto& [heading, body] : ShownSections(Source())) {
    const auto known = std::find(kSectionOrder.begin() + place, kSectionOrder.end(), heading);
    EXPECT_NE(known, kSectionOrder.end()) << heading << " out of its place, or of none";
    if (known != kSectionOrder.end()) place = known - kSectionOrder.begin() + 1;
  }
}

// Who wrote it and where a fault is told: the project, and the address its packages name.
TEST_P(ProgramPageTest, NamesTheAuthorAndWhereToReportAFault) {
  const Sections sections = ShownSections(Source());
  const std::string author = Body(sections, "AUTOR");
  EXPECT_NE(author.find("los desarrolladores de fiscaltools"), std::string::npos) << author;
  const std::string address = MaintainerAddress();
  ASSERT_FALSE(address.empty()) << "no Maintainer address in " << DEBIAN_CONTROL;
  const std::string faults = Body(sections, "ERRORES");
  EXPECT_NE(faults.find(address), std::string::npos) << faults;
}

// VÉASE TAMBIÉN leads to every other program and to the README where it is installed, and
// a section that mentions the README says where it is.
TEST_P(ProgramPageTest, LeadsToTheOtherProgramsAndTheReadme) {
  const Sections sections = ShownSections(Source());
  const std::string see_also = Body(sections, "V\u00c9ASE TAMBI\u00c9N");
  for (const std::string& other : kPrograms) {
    if (other == GetParam()) continue;
    EXPECT_NE(see_also.find(other + "(1)"), std::string::npos) << other;
  }
  EXPECT_NE(see_also.find(kInstalledReadme), std::string::npos) << see_also;
  for (const auto& [heading, body] : sections) {
    if (body.find("README") == std::string::npos) continue;
    EXPECT_NE(body.find(kInstalledReadme), std::string::npos) << heading << ": " << body;
  }
}

std::string ProgramName(const ::testing::TestParamInfo<std::string>& info) {
  return TestName(info.param);
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, ProgramPageTest, ::testing::ValuesIn(kPrograms),
                         ProgramName);

// The lines of a page's source under `heading` (as the source writes it), up to the next one.
std::vector<std::string> SourceSection(const fs::path& page, const std::string& heading) {
  std::vector<std::string> section;
  bool in_section = false;
  for (const std::string& line : Lines(ReadAll(page.string()))) {
    if (line.rfind(".SH ", 0) == 0) {
      in_section = line == ".SH " + heading;
    } else if (in_section) {
      section.push_back(line);
    }
  }
  return section;
}

// A term as a reader types it: no blanks, quotes or font changes, a minus as a minus.
std::string Typed(std::string text) {
  for (const std::string escape : {"\\fB", "\\fI", "\\fR", "\\fP", "\\&", "\\%"}) {
    for (size_t at; (at = text.find(escape)) != std::string::npos;) text.erase(at, escape.size());
  }
  for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
  std::string typed;
  for (char c : text) {
    if (c != ' ' && c != '"' && c != '\\') typed += c;
  }
  return typed;
}

// The terms that the ".TP" paragraphs of a section stand for, each as Typed gives it.
std::set<std::string> TaggedTerms(const fs::path& page, const std::string& heading) {
  std::set<std::string> terms;
  const std::vector<std::string> lines = SourceSection(page, heading);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] != ".TP") continue;
    const std::string& tag = lines[i + 1];
    terms.insert(Typed(tag[0] == '.' ? tag.substr(tag.find(' ') + 1) : tag));
  }
  return terms;
}

// The terms of a synopsis as the usage text writes it: an option with its value ("-pport"), an
// optional one as it stands between its brackets, an argument alone; each as Typed gives it.
std::vector<std::string> SynopsisTerms(const std::string& synopsis) {
  std::vector<std::string> pieces;
  std::string piece;
  int depth = 0;
  for (char c : synopsis + " ") {
    if (c == ' ' && depth == 0) {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
      continue;
    }
    depth += c == '[' ? 1 : c == ']' ? -1 : 0;
    piece += c;
  }
  std::vector<std::string> terms;
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string term = pieces[i];
    if (term.front() == '[' && term.back() == ']') term = term.substr(1, term.size() - 2);
    const bool takes_value = term[0] == '-' && term.find(' ') == std::string::npos &&
                             i + 1 < pieces.size() && pieces[i + 1][0] != '-' &&
                             pieces[i + 1][0] != '[';
    if (takes_value) term += pieces[++i];
    terms.push_back(Typed(term));
  }
  return terms;
}

// The console programs, as the build made them.
const std::map<std::string, std::string> kConsolePrograms = {
    {"mirkalo", MIRKALO_PROGRAM}, {"trosvane", TROSVANE_PROGRAM}, {"belquist", BELQUIST_PROGRAM},
    {"fandrel", FANDREL_PROGRAM}, {"wostrel", WOSTREL_PROGRAM},   {"decrypt", DECRYPT_PROGRAM},
    {"buscar-impresor", BUSCAR_IMPRESOR_PROGRAM}};

class UsageTextTest : public ::testing::TestWithParam<std::string> {
 protected:
  fs::path Source() const { return kSources / (GetParam() + ".1"); }
  // The "Uso:" line that the program prints for an option it does not take (some on the
  // standard output, some on the standard error), its own path given as its name.
  std::string Synopsis() {
    const std::string path = kConsolePrograms.at(GetParam());
    const Outcome r = testsupport::RunProgram("LC_ALL=C " + Quoted(path), "-h");
    EXPECT_EQ(r.status, 1);
    for (const std::string& line : Lines(r.out + ReadAll("stderr.txt"))) {
      if (line.rfind("Uso: " + path + " ", 0) != 0) continue;
      std::istringstream words(line.substr(5 + path.size()));
      std::string synopsis = GetParam();
      for (std::string word; words >> word;) synopsis += " " + word;
      return synopsis;
    }
    ADD_FAILURE() << "no usage line in " << r.out << ReadAll("stderr.txt");
    return "";
  }

  testsupport::ScratchDir dir_;
};

// The page's SINOPSIS reads as the usage line: the same terms, the same ones optional.
TEST_P(UsageTextTest, SynopsisIsTheUsageLine) {
  const std::string usage = Synopsis();
  const Sections sections = ShownSections(Source());
  ASSERT_TRUE(Has(sections, "SINOPSIS"));
  EXPECT_EQ(Body(sections, "SINOPSIS"), usage);
}

// Every option of the usage text has its paragraph under OPCIONES and every argument its own
// under ARGUMENTOS, by the same names; and the page describes no term that the program lacks.
TEST_P(UsageTextTest, EveryTermOfTheUsageIsDescribed) {
  std::set<std::string> options, arguments;
  for (const std::string& term : SynopsisTerms(Synopsis())) {
    if (term == GetParam()) continue;
    (term[0] == '-' ? options : arguments).insert(term);
  }
  EXPECT_EQ(TaggedTerms(Source(), "OPCIONES"), options);
  EXPECT_EQ(TaggedTerms(Source(), "ARGUMENTOS"), arguments);
}

std::vector<std::string> ConsoleProgramNames() {
  std::vector<std::string> names;
  for (const auto& [name, path] : kConsolePrograms) names.push_back(name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(EveryConsoleProgram, UsageTextTest,
                         ::testing::ValuesIn(ConsoleProgramNames()), ProgramName);

}  // namespace
