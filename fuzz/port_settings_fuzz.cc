// Reads arbitrary bytes as a ports settings file: the first byte chooses the port, the rest is
// the file. What the file says of the port must be what a tool opening the port takes from it;
// every value read is a value a file can hold; and writing a plain device and rate into the file
// must always succeed, give those values back, and leave every other entry of every section as it
// was.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "fuzz/run_folder.h"
#include "platform/ini_text.h"
#include "platform/port_settings.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

using Entries = std::map<std::pair<std::string, std::string>, std::string>;

// Every entry of every section as the reader takes it (the last of a key), but the two keys of
// `port` in [Puertos].
Entries OtherEntries(const std::string& bytes, int port) {
  Entries entries;
  std::string section;
  platform::ini::ForEachLine(bytes, [&](const platform::ini::RawLine& raw) {
    if (!raw.text) return;
    const platform::ini::Line line = platform::ini::ReadLine(*raw.text);
    if (line.kind == platform::ini::Line::Kind::kHeader) section = line.name;
    if (line.kind != platform::ini::Line::Kind::kEntry || section.empty()) return;
    if (section == platform::kPortsSection &&
        (line.name == platform::DeviceKey(port) || line.name == platform::RateKey(port))) {
      return;
    }
    entries[{section, line.name}] = line.value;
  });
  return entries;
}

void CheckValue(const platform::PortsFileValue& v) {
  if (v.line == 0) {
    Check(v.text.empty());
    return;
  }
  Check(!v.text.empty() && v.text.size() <= platform::ini::kMaxLine);
  Check(platform::ini::Trim(v.text) == v.text);
}

const std::string& UserFile() {
  static const std::string path = [] {
    const std::string folder = fuzzing::RunFolder();
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    setenv("FISCAL_SYSTEM_PORTS_FILE", (folder + "/none.ini").c_str(), 1);
    for (int p = 1; p <= platform::kSerialPorts; ++p) {
      unsetenv(("FISCAL_COM" + std::to_string(p)).c_str());
      unsetenv(platform::SerialRateVariable(p).c_str());
    }
    std::filesystem::create_directories(folder + "/fiscal");
    return platform::UserPortsFile();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int port = data[0] % platform::kSerialPorts + 1;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const platform::PortsFileValues values = platform::ReadPortsText(bytes);
  for (int p = 0; p < platform::kSerialPorts; ++p) {
    CheckValue(values.device[static_cast<size_t>(p)]);
    CheckValue(values.rate[static_cast<size_t>(p)]);
  }

  // What a tool opening the port takes from the file.
  std::ofstream(UserFile(), std::ios::binary | std::ios::trunc) << bytes;
  const platform::PortSettings s = platform::PortSettingsOf(port);
  const platform::PortsFileValue& device = values.device[static_cast<size_t>(port - 1)];
  const platform::PortsFileValue& rate = values.rate[static_cast<size_t>(port - 1)];
  Check(s.notes.empty());
  Check(s.device == (device.line > 0 ? device.text : "/dev/ttyS" + std::to_string(port - 1)));
  Check(s.device_source.line == device.line);
  Check(s.rate.text == rate.text);
  Check(s.rate_source.line == rate.line);

  // A plain device and rate are always written, and nothing else changes.
  const std::optional<std::string> edited =
      platform::PortsTextWith(bytes, port, "/dev/serial/by-id/usb-X-if00-port0", "19200");
  Check(edited.has_value());
  const platform::PortsFileValues after = platform::ReadPortsText(*edited);
  Check(after.device[static_cast<size_t>(port - 1)].text == "/dev/serial/by-id/usb-X-if00-port0");
  Check(after.rate[static_cast<size_t>(port - 1)].text == "19200");
  Check(OtherEntries(*edited, port) == OtherEntries(bytes, port));
  return 0;
}
