// The lines of a settings file of the INI kind, as the installation's settings files are read:
//     ; a comment
//     [Section]
//     key = value
// Every line is trimmed of blanks, tabs, CR and LF at both ends; an empty line or one that begins
// with ';' is a comment, one that begins with '[' a section header, any other an entry. The
// rules live below the foundation library (whose Config, base/config.h, holds the whole file
// format) so that the fiscal link, which has none of the foundation library in it, reads its
// ports' settings (platform/port_settings.h) exactly as Config reads any settings file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ini {

// The longest line that is read, without its line end; a longer one is skipped.
inline constexpr std::size_t kMaxLine = 511;

// `text` without blanks, tabs, CR and LF at its ends.
std::string Trim(std::string_view text);
// The section name of a header line: blanks, tabs, CR, LF, '[' and ']' dropped at both ends.
std::string SectionName(std::string_view line);
// Splits an entry line at its first run of '=' ('=' at the line's start skipped): the key is the
// text before it, the value the text after it up to its last character that is not '='; both
// trimmed. True, with both set, when the key is not empty and does not begin with ';' and the
// value is not empty; `key` is set as soon as the key is valid, even when the value is not.
bool SplitEntry(std::string_view line, std::string* key, std::string* value);

// What one line of a file says.
struct Line {
  enum class Kind {
    kNothing,  // a comment, an empty line, a header with no name, a malformed entry
    kHeader,   // `name` is the section
    kEntry,    // `name` is the key
  };
  Kind kind = Kind::kNothing;
  std::string name;
  std::string value;
};
Line ReadLine(std::string_view text);

// The text of a line as the reader takes it, from its bytes without the LF: nothing when it is
// longer than kMaxLine (a CR before the LF not counted), else its bytes up to the first NUL.
std::optional<std::string> LineText(std::string_view raw);

// One line of a whole file's bytes: its number (from 1), where its bytes lie (the LF after them
// not included) and its text (LineText; nothing for a line too long).
struct RawLine {
  int number = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::optional<std::string> text;
};
// Calls `take` for each line of `bytes`: lines end at LF, and a last line without one counts
// when it holds a byte.
void ForEachLine(std::string_view bytes, const std::function<void(const RawLine&)>& take);

}  // namespace platform::ini
