/*
 * For each serial port, this finds the device and line rate from, in order, the variables, the
 * user's puertos.ini and the system's file. The first source that gives a value wins, and the
 * value keeps that source so messages can name it. ReadPortsText turns a file's bytes into values
 * per port through the ini line rules. PortsTextWith rewrites bytes with one port's two entries
 * and accepts the result only when it reads back as intended. The system file is read only when
 * system_file_owner owns it and neither its group nor others can write it.
 */
#include "platform/port_settings.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/ini_text.h"
#include "platform/regular_file.h"
#include "platform/serial_failure.h"

namespace platform {

namespace {

constexpr char kDeviceKey[] = "COM";
constexpr char kRateKey[] = "BAUD";
constexpr char kLineEnd[] = "\n";

// The owner that the system file must have: 0 unless a test sets another through
// SetSystemFileOwnerForTesting.
std::atomic<uid_t> system_file_owner{0};

// A non-empty variable, or nullptr.
const char* Variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// A variable that names an absolute folder, or nullptr.
const char* AbsoluteFolder(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

// The port of a key of the files ("COM7" with `prefix` "COM" gives 7), or 0: 1 to 30 in
// decimal, without leading zeros.
int PortOfKey(const std::string& key, std::string_view prefix) {
  // With prefix "COM": "COM12" gives 12. "COM012" is too long, "COM07" and "COM0" start with '0',
  // and "COMx" fails the digit check. A number above kSerialPorts gives 0.
  if (key.size() <= prefix.size() || key.size() > prefix.size() + 2 ||
      key.compare(0, prefix.size(), prefix) != 0 || key[prefix.size()] == '0') {
    return 0;
  }
  int port = 0;
  for (size_t i = prefix.size(); i < key.size(); ++i) {
    if (key[i] < '0' || key[i] > '9') return 0;
    port = port * 10 + (key[i] - '0');
  }
  return port <= kSerialPorts ? port : 0;
}

// One settings file: its values, or nothing when it is not there or is not read (with the note
// that says why in `note`).
struct ReadFile {
  std::optional<PortsFileValues> values;
  std::string note;
};

std::string NotRead(const std::string& path, const std::string& why) {
  return "No se lee " + path + ": " + why;
}

// Why the system's file may not be trusted, or "" when it may.
std::string Untrusted(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "no es un archivo regular";
  if (st.st_uid != system_file_owner.load()) return "no es de root";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "otros usuarios pueden escribirlo";
  return "";
}

ReadFile Read(const std::string& path, bool system) {
  ReadFile file;
  if (path.empty()) return file;
  // O_NONBLOCK keeps the open from hanging on a FIFO or device named in place of the file, which
  // the fstat check then refuses as not regular. O_NOCTTY keeps a terminal from becoming the
  // controlling one.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file, or a missing folder on its path, gets no note: it just gives no values.
    if (errno != ENOENT && errno != ENOTDIR) file.note = NotRead(path, SystemReason(errno));
    return file;
  }
  struct stat st {};
  std::string why;
  if (fstat(fd, &st) != 0) {
    why = SystemReason(errno);
  } else if (system) {
    why = Untrusted(st);
    if (!why.empty()) {
      why += " (solo se lee un archivo de root que solo root puede escribir: podr\xA1"
             "a llevar las herramientas a otro dispositivo)";
    }
  } else if (!S_ISREG(st.st_mode)) {
    why = "no es un archivo regular";
  }
  std::string bytes;
  if (why.empty()) {
    if (int error = ReadRest(fd, &bytes); error != 0) why = SystemReason(error);
  }
  close(fd);
  if (!why.empty()) {
    file.note = NotRead(path, why);
    return file;
  }
  file.values = ReadPortsText(bytes);
  return file;
}

// A value and where it came from, once a source gives one.
struct Found {
  bool have = false;
  std::string value;
  SettingSource source;
};

void Take(const PortsFileValue& v, const std::string& path, Found* found) {
  if (found->have || v.line == 0) return;
  *found = {true, v.text, {SettingSource::Kind::kFile, path, v.line}};
}

void TakeVariable(const std::string& name, Found* found) {
  if (const char* value = Variable(name)) {
    *found = {true, value, {SettingSource::Kind::kVariable, name, 0}};
  }
}

}  // namespace

std::string DeviceKey(int port) { return kDeviceKey + std::to_string(port); }
std::string RateKey(int port) { return kRateKey + std::to_string(port); }

std::string UserPortsFile() {
  // A relative XDG_CONFIG_HOME or HOME is skipped. With neither, the empty path makes Read return
  // no values and no note.
  if (const char* config = AbsoluteFolder("XDG_CONFIG_HOME")) {
    return std::string(config) + "/fiscal/puertos.ini";
  }
  if (const char* home = AbsoluteFolder("HOME")) {
    return std::string(home) + "/.config/fiscal/puertos.ini";
  }
  return std::string();
}

std::string SystemPortsFile() {
  const char* named = Variable(kSystemPortsVariable);
  return named != nullptr ? named : kSystemPortsFile;
}

SerialRateSetting SerialRateFromText(const std::string& text) {
  SerialRateSetting setting;
  setting.text = text;
  // "auto" matches in any case. Otherwise the text must equal one rate of kSerialLineRates written
  // in decimal: "09600" or " 9600" is invalid. The text is kept either way, so messages can show
  // it.
  if (strcasecmp(text.c_str(), "auto") == 0) {
    setting.kind = SerialRateSetting::Kind::kAuto;
    return setting;
  }
  for (long rate : kSerialLineRates) {
    if (text == std::to_string(rate)) {
      setting.rate = rate;
      return setting;
    }
  }
  setting.kind = SerialRateSetting::Kind::kInvalid;
  return setting;
}

PortsFileValues ReadPortsText(std::string_view bytes) {
  PortsFileValues values;
  bool in_section = false;
  ini::ForEachLine(bytes, [&](const ini::RawLine& raw) {
    if (!raw.text) return;
    const ini::Line line = ini::ReadLine(*raw.text);
    if (line.kind == ini::Line::Kind::kHeader) {
      // Any other header ends the section, so entries outside it are ignored.
      in_section = line.name == kPortsSection;
    } else if (line.kind == ini::Line::Kind::kEntry && in_section) {
      if (int port = PortOfKey(line.name, kDeviceKey); port > 0) {
        // A later entry for the same port overwrites an earlier one, so the last line in the file
        // counts, and its number is kept.
        values.device[static_cast<size_t>(port - 1)] = {line.value, raw.number};
      } else if (int rate_port = PortOfKey(line.name, kRateKey); rate_port > 0) {
        values.rate[static_cast<size_t>(rate_port - 1)] = {line.value, raw.number};
      }
    }
  });
  return values;
}

PortSettings PortSettingsOf(int port) {
  PortSettings s;
  Found device, rate;
  TakeVariable("FISCAL_COM" + std::to_string(port), &device);
  TakeVariable(SerialRateVariable(port), &rate);
  // The files are read only for what the variables leave open, the system's only for what the
  // user's leaves open: a note about a file that has no say is no use to anyone.
  for (bool system : {false, true}) {
    // An out-of-range port reads no file and keeps the index below inside the arrays. Once both
    // values are found, the system file is not read at all.
    if (port < 1 || port > kSerialPorts || (device.have && rate.have)) break;
    const std::string path = system ? SystemPortsFile() : UserPortsFile();
    const ReadFile file = Read(path, system);
    if (!file.note.empty()) s.notes.push_back(file.note);
    if (!file.values) continue;
    const size_t i = static_cast<size_t>(port - 1);
    Take(file.values->device[i], path, &device);
    Take(file.values->rate[i], path, &rate);
  }
  // Port 1 with no setting anywhere gives /dev/ttyS0. A rate that no source gives leaves s.rate as
  // it was built.
  s.device = device.have ? device.value : "/dev/ttyS" + std::to_string(port - 1);
  s.device_source = device.source;
  if (rate.have) s.rate = SerialRateFromText(rate.value);
  s.rate_source = rate.source;
  return s;
}

std::string FromWhere(const SettingSource& source) {
  return source.kind == SettingSource::Kind::kDefault ? std::string() : ", de " + source.name;
}

std::optional<std::string> PortsTextWith(std::string_view bytes, int port,
                                         const std::string& device, const std::string& rate) {
  if (port < 1 || port > kSerialPorts) return std::nullopt;
  const std::string keys[2] = {DeviceKey(port), RateKey(port)};
  const std::string lines[2] = {keys[0] + "=" + device, keys[1] + "=" + rate};
  struct Edit {
    size_t begin;
    size_t end;
    std::string text;
  };
  std::vector<Edit> edits;
  std::optional<ini::RawLine> found[2];
  std::optional<ini::RawLine> last_in_section;
  std::string line_end = kLineEnd;
  bool in_section = false;
  ini::ForEachLine(bytes, [&](const ini::RawLine& raw) {
    // The line end for added lines comes from the first line only: a file whose first line ends in
    // CR LF gets CR LF.
    if (raw.number == 1 && raw.end > raw.begin && bytes[raw.end - 1] == '\r') line_end = "\r\n";
    if (!raw.text) return;
    const ini::Line line = ini::ReadLine(*raw.text);
    if (line.kind == ini::Line::Kind::kHeader) {
      in_section = line.name == kPortsSection;
      // The header counts as the section's last line, so keys missing from an empty section go
      // right after it.
      if (in_section) last_in_section = raw;
    } else if (line.kind == ini::Line::Kind::kEntry && in_section) {
      last_in_section = raw;
      for (int k = 0; k < 2; ++k) {
        // The last matching line is the one replaced, since it is the one ReadPortsText takes.
        if (line.name == keys[k]) found[k] = raw;
      }
    }
  });
  std::string added;
  for (int k = 0; k < 2; ++k) {
    if (found[k]) {
      // The line keeps its own end: a CR before its LF stays.
      const bool cr = found[k]->end > found[k]->begin && bytes[found[k]->end - 1] == '\r';
      // The edit spans the bytes before the LF, so the LF itself stays.
      edits.push_back({found[k]->begin, found[k]->end, lines[k] + (cr ? "\r" : "")});
    } else {
      added += lines[k] + line_end;
    }
  }
  if (!added.empty()) {
    const bool ends_in_lf = !bytes.empty() && bytes.back() == '\n';
    if (last_in_section) {
      const size_t after = last_in_section->end;
      if (after < bytes.size()) {
        // The insertion goes after the LF that ends the section's last line. When that line has no
        // LF, a line end is written before the added lines.
        edits.push_back({after + 1, after + 1, added});
      } else {
        edits.push_back({after, after, line_end + added});
      }
    } else {
      // "a=1" gets two line ends before the header, so a blank line separates it. "a=1\n" gets
      // one, and an empty file starts with the header.
      std::string section = bytes.empty() ? "" : (ends_in_lf ? line_end : line_end + line_end);
      section += std::string("[") + kPortsSection + "]" + line_end + added;
      edits.push_back({bytes.size(), bytes.size(), section});
    }
  }
  // Edits are applied from the highest offset down, so the offsets of those still to come stay
  // valid.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
  std::string text(bytes);
  for (const Edit& e : edits) text.replace(e.begin, e.end - e.begin, e.text);
  // What was written must read back: the new values, and every other port as it was.
  const PortsFileValues before = ReadPortsText(bytes);
  const PortsFileValues after = ReadPortsText(text);
  for (int p = 1; p <= kSerialPorts; ++p) {
    const size_t i = static_cast<size_t>(p - 1);
    const bool mine = p == port;
    if (after.device[i].text != (mine ? device : before.device[i].text) ||
        after.rate[i].text != (mine ? rate : before.rate[i].text) ||
        (mine && (after.device[i].line == 0 || after.rate[i].line == 0))) {
      return std::nullopt;
    }
  }
  return text;
}

void SetSystemFileOwnerForTesting(uid_t owner) { system_file_owner.store(owner); }

}  // namespace platform
