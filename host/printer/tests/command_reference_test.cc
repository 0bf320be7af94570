// The commands that the README and the library's manual page list for a developer are those of
// the tools' command table: each code with its name and the number of fields of its answer, on
// a roll printer and on a sheet one. The models that the README and the tools' pages say the
// tools know are those of the command set's two lists, each in its group.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/printer/printer.h"

namespace {

std::vector<std::string> LinesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Code(uint32_t code) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(code));
  return text;
}

// The field counts as a reference writes them: "13", or "7 (8 ...)" where the groups differ.
bool CountsFit(const std::string& text, const PRINTER::COMANDO& c) {
  if (std::atoi(text.c_str()) != static_cast<int>(c.CamposRollo)) return false;
  if (c.CamposOtros == c.CamposRollo) return text.find('(') == std::string::npos;
  return text.find("(" + std::to_string(c.CamposOtros) + " ") != std::string::npos;
}

// The README's table: "| 0x2A | `CMD_STATUS_REQUEST` | request | 13 | ... |".
std::map<std::string, std::vector<std::string>> ReadmeRows() {
  std::map<std::string, std::vector<std::string>> rows;
  for (const std::string& line : LinesOf(std::string(SOURCE_TREE) + "/README.md")) {
    if (line.rfind("| 0x", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream cut(line.substr(1));
    for (std::string cell; std::getline(cut, cell, '|');) {
      const size_t first = cell.find_first_not_of(' ');
      const size_t last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    rows[cells[0]] = cells;
  }
  return rows;
}

TEST(CommandReferenceTest, TheReadmeListsTheToolsCommandTable) {
  const auto rows = ReadmeRows();
  for (const PRINTER::COMANDO& c : PRINTER::Comandos) {
    const auto row = rows.find(Code(c.Codigo));
    ASSERT_NE(row, rows.end()) << Code(c.Codigo);
    ASSERT_GE(row->second.size(), 4u);
    EXPECT_EQ(row->second[1], "`" + std::string(c.Nombre) + "`");
    EXPECT_TRUE(CountsFit(row->second[3], c)) << c.Nombre << ": " << row->second[3];
  }
  // The window tools' own two commands are there too.
  EXPECT_EQ(rows.count("0xB0"), 1u);
  EXPECT_EQ(rows.count("0x9E"), 1u);
}

// The page: ".B 0x2A CMD_STATUS_REQUEST", then a paragraph that says "13 campos".
TEST(CommandReferenceTest, TheLibraryPageListsTheToolsCommandTable) {
  const std::vector<std::string> page = LinesOf(std::string(SOURCE_TREE) + "/install/man/coblenix32.3");
  for (const PRINTER::COMANDO& c : PRINTER::Comandos) {
    const std::string heading = ".B " + Code(c.Codigo) + " " + c.Nombre;
    size_t at = 0;
    while (at < page.size() && page[at] != heading) ++at;
    ASSERT_LT(at, page.size()) << heading;
    std::string paragraph;
    for (size_t i = at + 1; i < page.size() && page[i].rfind(".TP", 0) != 0; ++i) {
      paragraph += page[i] + " ";
    }
    const size_t count = paragraph.find(" campos");
    ASSERT_NE(count, std::string::npos) << paragraph;
    const size_t begin = paragraph.find_last_of(" ;", count - 1) + 1;
    EXPECT_TRUE(CountsFit(paragraph.substr(begin, paragraph.find(':', count) - begin), c))
        << c.Nombre << ": " << paragraph;
  }
}

// A manual page's text as it reads: the escapes of its minus signs and its fonts taken out.
std::string PageText(const std::string& path) {
  std::string text;
  for (const std::string& line : LinesOf(path)) text += line + "\n";
  for (const std::string escape : {"\\-", "\\fB", "\\fR", "\\fI", "\\fP"}) {
    for (size_t at; (at = text.find(escape)) != std::string::npos;) {
      text.replace(at, escape.size(), escape == "\\-" ? "-" : "");
    }
  }
  return text;
}

TEST(ModelReferenceTest, TheReadmeNamesTheModelsOfEachGroup) {
  std::string roll, sheet;
  for (const std::string& line : LinesOf(std::string(SOURCE_TREE) + "/README.md")) {
    if (line.rfind("| roll | ", 0) == 0) roll = line;
    if (line.rfind("| sheet | ", 0) == 0) sheet = line;
  }
  for (const char* name : PRINTER::ModelosRollo) {
    EXPECT_NE(roll.find(std::string("`") + name + "`"), std::string::npos) << name;
  }
  for (const char* name : PRINTER::ModelosHoja) {
    EXPECT_NE(sheet.find(std::string("`") + name + "`"), std::string::npos) << name;
  }
}

TEST(ModelReferenceTest, ThePagesOfTheToolsThatTalkToAPrinterNameEveryModel) {
  for (const char* page : {"fandrel", "wostrel", "trosvane", "belquist", "mirkalo",
                           "buscar-impresor"}) {
    SCOPED_TRACE(page);
    const std::string text = PageText(std::string(SOURCE_TREE) + "/install/man/" + page + ".1");
    const size_t roll = text.find("los de rollo"), sheet = text.find("los de hoja", roll);
    ASSERT_NE(roll, std::string::npos);
    ASSERT_NE(sheet, std::string::npos);
    for (const char* name : PRINTER::ModelosRollo) {
      const size_t at = text.find(name, roll);
      EXPECT_TRUE(at != std::string::npos && at < sheet) << name;
    }
    for (const char* name : PRINTER::ModelosHoja) {
      EXPECT_NE(text.find(name, sheet), std::string::npos) << name;
    }
  }
}

}  // namespace
