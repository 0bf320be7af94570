#include "base/config.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/constants.h"
#include "base/myio.h"
#include "base/replace_file.h"
#include "base/split.h"
#include "platform/ini_text.h"

namespace Global {

Config HostSettings;

}  // namespace Global

namespace {

constexpr char kBlanks[] = " \t\r\n";
constexpr char kLineEnd[] = "\r\n";
constexpr char kTrueLetters[] = "1STVYstvy";

constexpr std::size_t kReadChunk = 4096;

static_assert(Config::MAX_LINE == platform::ini::kMaxLine);

// The leading number of `text` as a 32-bit unsigned conversion gives it.
std::uint32_t LeadingNumber(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
    if (magnitude > UINT32_MAX) {
      overflow = true;
      magnitude = UINT32_MAX;  // keeps the product small; the digits left change nothing
    }
  }
  if (overflow) return UINT32_MAX;
  auto value = static_cast<std::uint32_t>(magnitude);
  return negative ? 0u - value : value;
}

bool HoldsLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Opens `path` for reading only when it is a regular file: a folder, a FIFO or a device is
// treated as missing (and a FIFO or a terminal is never even opened).
int OpenRegular(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    myclose(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string Config::get_string(const std::string& text, char comment) {
  std::string trimmed = platform::ini::Trim(text);
  if (comment != '\0' && !trimmed.empty() && trimmed[0] == comment) return std::string();
  return trimmed;
}

std::string Config::GetSection(const std::string& line) { return platform::ini::SectionName(line); }

bool Config::GetEntry(const std::string& line, std::string& key, std::string& value) {
  return platform::ini::SplitEntry(line, &key, &value);
}

void Config::ReadLine(const std::string& line, std::string& current) {
  const platform::ini::Line read = platform::ini::ReadLine(line);
  switch (read.kind) {
    case platform::ini::Line::Kind::kHeader:
      current = read.name;
      sections_[current];
      return;
    case platform::ini::Line::Kind::kEntry:
      if (!current.empty()) sections_[current][read.name] = read.value;
      return;
    case platform::ini::Line::Kind::kNothing:
      return;
  }
}

bool Config::Open(const std::string& path) {
  file_name_ = path;
  int fd = OpenRegular(path);
  if (fd < 0) return false;
  // Read whole before anything is taken, so that a read that fails half-way changes nothing.
  std::string bytes;
  char buffer[kReadChunk];
  ssize_t n;
  while ((n = myread(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
  myclose(fd);
  if (n < 0) return false;
  Config read;
  read.sections_ = sections_;
  std::string current;  // empty: before the first header
  platform::ini::ForEachLine(bytes, [&](const platform::ini::RawLine& line) {
    if (line.text) read.ReadLine(*line.text, current);
  });
  sections_.swap(read.sections_);
  return true;
}

namespace {

// A header line. A name cannot end with ']' (the reader drops brackets at its ends), so when the
// closing bracket would make the line too long it is left out: the line reads back the same.
bool HeaderLine(const std::string& name, std::string& line) {
  if (name.empty() || HoldsLineBreakOrNul(name) || Config::GetSection("[" + name + "]") != name) {
    return false;
  }
  line = "[" + name + "]";
  if (line.size() > Config::MAX_LINE) line.pop_back();
  return line.size() <= Config::MAX_LINE;
}

// An entry line that reads back as `key` and `value`, or false when none does. The reader skips
// '=' at a line's start, takes the first run of '=' as the separator, drops the line's last run
// of '=' and then trims key and value; so a key that begins with '[' (which would start a
// header) is written after a '=', a value that begins with '=' after a blank, and a value that
// ends with '=' is followed by a blank and a '='.
bool EntryLine(const std::string& key, const std::string& value, std::string& line) {
  if (key.empty() || HoldsLineBreakOrNul(key) || trim(key, kBlanks) != key || key[0] == ';' ||
      key.find('=') != std::string::npos) {
    return false;
  }
  if (value.empty() || HoldsLineBreakOrNul(value) || trim(value, kBlanks) != value) return false;
  line.clear();
  if (key[0] == '[') line += '=';
  line += key + "=";
  if (value.front() == '=') line += ' ';
  line += value;
  if (value.back() == '=') line += " =";
  return line.size() <= Config::MAX_LINE;
}

}  // namespace

bool Config::Lines(std::vector<std::string>& lines) const {
  std::string line;
  for (const auto& [name, entries] : sections_) {
    if (!HeaderLine(name, line)) return false;
    lines.push_back(line + kLineEnd);
    for (const auto& [key, value] : entries) {
      if (!EntryLine(key, value, line)) return false;
      lines.push_back(line + kLineEnd);
    }
    lines.push_back(kLineEnd);
  }
  return true;
}

bool Config::Write() {
  std::vector<std::string> lines;
  if (file_name_.empty() || !Lines(lines)) return false;
  FileReplacement file;
  if (!file.Begin(file_name_.c_str(), FileReplacement::TargetPermission)) return false;
  for (const std::string& line : lines) {
    if (!file.Write(line.data(), line.size())) return false;
  }
  return file.Commit();
}

const std::string* Config::Find(const std::string& section, const std::string& key) const {
  auto s = sections_.find(section);
  if (s == sections_.end()) return nullptr;
  auto k = s->second.find(key);
  return k == s->second.end() ? nullptr : &k->second;
}

std::string Config::GetString(const std::string& section, const std::string& key,
                              const std::string& default_value) const {
  const std::string* value = Find(section, key);
  return value != nullptr ? *value : default_value;
}

int Config::GetString(const char* section, const char* key, const char* default_value,
                      char* buffer, unsigned size) const {
  const std::string* value = Find(section != nullptr ? section : "", key != nullptr ? key : "");
  std::string text = value != nullptr ? *value : (default_value != nullptr ? default_value : "");
  if (size > 0 && buffer != nullptr) {
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int>(text.size());
}

void Config::PutString(const std::string& section, const std::string& key,
                       const std::string& value) {
  sections_[section][key] = value;
}

int Config::GetInt(const std::string& section, const std::string& key, int default_value) const {
  const std::string* value = Find(section, key);
  return value != nullptr ? TextToInt(*value) : default_value;
}

int Config::TextToInt(const std::string& text) { return static_cast<int>(LeadingNumber(text)); }

bool Config::TextToBoolean(const std::string& text) {
  return !text.empty() && text[0] != '\0' && std::strchr(kTrueLetters, text[0]) != nullptr;
}

void Config::PutInt(const std::string& section, const std::string& key, int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
  PutString(section, key, text);
}

bool Config::GetBoolean(const std::string& section, const std::string& key,
                        bool default_value) const {
  const std::string* value = Find(section, key);
  return value != nullptr ? TextToBoolean(*value) : default_value;
}

void Config::PutBoolean(const std::string& section, const std::string& key, bool value) {
  PutString(section, key, value ? "Y" : "N");
}

void Config::DeleteSection(const std::string& section) { sections_.erase(section); }

void Config::DeleteEntry(const std::string& section, const std::string& key) {
  auto s = sections_.find(section);
  if (s != sections_.end()) s->second.erase(key);
}
