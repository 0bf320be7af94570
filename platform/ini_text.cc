/*
 * ForEachLine cuts a file's bytes at each LF and hands every line, with its number and byte range,
 * to a callback. LineText drops a line that is too long and cuts it at a NUL. ReadLine trims the
 * text and sorts it into comment, header or entry, and SplitEntry parts the key from the value.
 */
#include "platform/ini_text.h"

#include <algorithm>

namespace platform::ini {

namespace {

constexpr std::string_view kBlanks = " \t\r\n";
constexpr std::string_view kHeaderTrim = " \t\r\n[]";

std::string TrimSet(std::string_view text, std::string_view set) {
  const std::size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return std::string();
  const std::size_t last = text.find_last_not_of(set);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string Trim(std::string_view text) { return TrimSet(text, kBlanks); }

std::string SectionName(std::string_view line) { return TrimSet(line, kHeaderTrim); }

bool SplitEntry(std::string_view line, std::string* key, std::string* value) {
  // Example "==a = b==": key_begin is 2, the first '=' after it is at 4, so the key is "a". The
  // value starts at 5 and ends after 'b' at 7, so the value is "b". A line without '=' makes the
  // whole line the key, and value_begin is then npos.
  const std::size_t key_begin = line.find_first_not_of('=');
  if (key_begin == std::string_view::npos) return false;
  const std::size_t key_end = std::min(line.find('=', key_begin), line.size());
  std::string k = Trim(line.substr(key_begin, key_end - key_begin));
  if (k.empty() || k[0] == ';') return false;
  *key = k;
  const std::size_t value_begin = line.find_first_not_of('=', key_end);
  if (value_begin == std::string_view::npos) return false;
  const std::size_t value_end = line.find_last_not_of('=') + 1;
  std::string v = Trim(line.substr(value_begin, value_end - value_begin));
  if (v.empty()) return false;
  *value = v;
  return true;
}

Line ReadLine(std::string_view text) {
  Line line;
  const std::string trimmed = Trim(text);
  if (trimmed.empty() || trimmed[0] == ';') return line;
  if (trimmed[0] == '[') {
    line.name = SectionName(trimmed);
    if (!line.name.empty()) line.kind = Line::Kind::kHeader;
    return line;
  }
  if (SplitEntry(trimmed, &line.name, &line.value)) line.kind = Line::Kind::kEntry;
  return line;
}

std::optional<std::string> LineText(std::string_view raw) {
  // Only the length check leaves out a CR before the LF: 511 bytes followed by CR are kept, and
  // the CR stays in the returned text for Trim to drop.
  const std::size_t length = !raw.empty() && raw.back() == '\r' ? raw.size() - 1 : raw.size();
  if (length > kMaxLine) return std::nullopt;
  return std::string(raw.substr(0, raw.find('\0')));
}

void ForEachLine(std::string_view bytes, const std::function<void(const RawLine&)>& take) {
  RawLine line;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    line.number += 1;
    line.begin = at;
    line.end = end;
    line.text = LineText(bytes.substr(at, end - at));
    take(line);
    // Stepping past the LF means a file that ends in LF yields no extra empty line, and a last
    // line without LF ends the loop at bytes.size().
    at = end + 1;
  }
}

}  // namespace platform::ini
