// A strict check of the XML files the facade writes, for the fuzz targets: the declaration
// line, then one root whose elements nest properly, every line ended by CR LF, names made of
// letters, digits and '_', only an id attribute, no byte below 0x20 but tab, CR and LF, no '<'
// or '>' in a value and no '&' but the five entities. Stricter than XML itself, so that what
// passes here passes any XML reader.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzing {

inline bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Empty when the file is well formed; otherwise what is wrong.
inline std::string XmlProblem(std::string_view xml) {
  constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";
  if (xml.substr(0, kDeclaration.size()) != kDeclaration) return "no declaration";
  std::vector<std::string> open;
  bool had_root = false;
  for (size_t i = kDeclaration.size(); i < xml.size();) {
    const char c = xml[i];
    if (c == '\n') return "LF without CR";
    if (c == '\r') {
      if (i + 1 >= xml.size() || xml[i + 1] != '\n') return "CR without LF";
      i += 2;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return "control byte";
    if (c == '>') return "stray '>'";
    if (c == '&') {
      bool known = false;
      for (std::string_view e : {"&amp;", "&gt;", "&lt;", "&quot;", "&apos;"}) {
        if (xml.substr(i, e.size()) == e) {
          i += e.size();
          known = true;
          break;
        }
      }
      if (!known) return "stray '&'";
      continue;
    }
    if (c != '<') {
      if (open.empty() && c != '\t') return "text outside the root";
      ++i;
      continue;
    }
    const size_t end = xml.find('>', i);
    if (end == std::string_view::npos) return "unterminated tag";
    std::string_view tag = xml.substr(i + 1, end - i - 1);
    i = end + 1;
    const bool closing = !tag.empty() && tag[0] == '/';
    if (closing) tag.remove_prefix(1);
    size_t name_end = 0;
    while (name_end < tag.size() && IsNameChar(tag[name_end])) ++name_end;
    if (name_end == 0 || std::isdigit(static_cast<unsigned char>(tag[0]))) return "bad name";
    const std::string name(tag.substr(0, name_end));
    std::string_view rest = tag.substr(name_end);
    if (!rest.empty()) {
      if (closing || rest.substr(0, 5) != " id=\"" || rest.back() != '"' || rest.size() < 7) {
        return "bad attribute";
      }
      for (char d : rest.substr(5, rest.size() - 6)) {
        if (!std::isdigit(static_cast<unsigned char>(d))) return "bad id";
      }
    }
    if (closing) {
      if (open.empty() || open.back() != name) return "closing tag does not match";
      open.pop_back();
    } else {
      if (open.empty() && had_root) return "second root";
      had_root = true;
      open.push_back(name);
    }
  }
  if (!had_root) return "no root";
  if (!open.empty()) return "unclosed element";
  return {};
}

}  // namespace fuzzing
