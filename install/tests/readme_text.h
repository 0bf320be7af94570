// The README as its tests read it: a section under its "## " heading, and the indented blocks
// that a reader copies from it.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "testing/support/run_program.h"

namespace readme {

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The lines of the section headed "## <heading>" of the file at `path`, its heading first.
inline std::vector<std::string> Section(const std::string& path, const std::string& heading) {
  std::vector<std::string> section;
  bool in = false;
  for (const std::string& line : Lines(testsupport::ReadAll(path))) {
    if (line.rfind("## ", 0) == 0) in = line == "## " + heading;
    if (in) section.push_back(line);
  }
  return section;
}

// Every block of lines indented by four blanks, in order, each line without its indentation; an
// empty line inside a block belongs to it, the empty lines at its end do not.
inline std::vector<std::vector<std::string>> Blocks(const std::vector<std::string>& lines) {
  std::vector<std::vector<std::string>> blocks;
  bool in = false;
  for (const std::string& line : lines) {
    const bool indented = line.rfind("    ", 0) == 0;
    if (indented && !in) blocks.emplace_back();
    if (indented || (in && line.empty())) blocks.back().push_back(indented ? line.substr(4) : "");
    in = indented || (in && line.empty());
  }
  for (std::vector<std::string>& block : blocks) {
    while (!block.empty() && block.back().empty()) block.pop_back();
  }
  return blocks;
}

}  // namespace readme
