// What a terminal shows of the bytes that a program wrote to it (RunOnTerminal's output), for the
// tests of the tools' status line.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

inline void DropTrailingBlanks(std::string& line) {
  const size_t end = line.find_last_not_of(' ');
  line.erase(end == std::string::npos ? 0 : end + 1);
}

// The lines of the screen after `bytes`: a carriage return takes the cursor to the start of its
// line, a line feed to the start of the next one (as a terminal that adds the carriage return),
// and every other byte is written over the cursor's place and moves it on. Trailing blanks are
// left out.
inline std::vector<std::string> ScreenLines(const std::string& bytes) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (char c : bytes) {
    std::string& line = lines.back();
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  for (std::string& line : lines) DropTrailingBlanks(line);
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// Each text that a status line was written with: what follows a carriage return up to the next
// carriage return or line feed, without its trailing blanks. The blanks that make room for
// another line are left out, and so is that line, which follows them.
inline std::vector<std::string> StatusTexts(const std::string& bytes) {
  std::vector<std::string> texts;
  bool room_made = false;
  size_t at = bytes.find('\r');
  while (at != std::string::npos) {
    const size_t end = bytes.find_first_of("\r\n", at + 1);
    std::string text = bytes.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    const bool blanks = !text.empty() && text.find_first_not_of(' ') == std::string::npos;
    DropTrailingBlanks(text);
    if (!room_made && !text.empty()) texts.push_back(text);
    room_made = blanks;
    at = end == std::string::npos ? end : bytes.find('\r', end);
  }
  return texts;
}

}  // namespace testsupport
