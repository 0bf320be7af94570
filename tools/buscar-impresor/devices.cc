/*
 * Lists the serial devices under a folder and gives each a path to open and a name to show and
 * save. Devices are compared by the device and inode that stat reports after following links, so a
 * ttyUSB or ttyACM that a serial/by-id link already reaches is listed once, under the link's
 * stable name. Entries lists a folder by prefix, SortByNumber orders the numbered names, ById
 * lists the links, and SearchedDevices and NamedDevice build on them.
 */
#include "tools/buscar-impresor/devices.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

namespace buscar {

namespace {

namespace fs = std::filesystem;

// What a path leads to, links followed: the same pair is the same device.
std::optional<std::pair<dev_t, ino_t>> Identity(const std::string& path) {
  struct stat st {};
  // stat follows links, so a by-id link gives the pair of its tty, and a dangling link gives
  // nothing.
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

// The entries of `folder` whose names start with `prefix`, as paths.
std::vector<std::string> Entries(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> found;
  std::error_code ec;
  // Any listing error, a missing folder included, ends the loop and returns what was found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // This is a starts-with test; the empty prefix of ById matches every entry.
    if (name.rfind(prefix, 0) == 0) found.push_back(it->path().string());
  }
  return found;
}

// ttyUSB2 before ttyUSB10: by the number after the prefix, then by name.
void SortByNumber(std::vector<std::string>& paths, const std::string& prefix) {
  auto number = [&](const std::string& path) {
    const std::string name = fs::path(path).filename().string().substr(prefix.size());
    const size_t digits = name.find_first_not_of("0123456789");
    // A name with no leading digit, or nothing after the prefix, ranks (1,0), after every numbered
    // name; the empty check is needed because find_first_not_of on an empty string gives npos, not
    // 0.
    if (digits == 0 || name.empty()) return std::make_pair(1, 0ul);
    // "ttyUSB10" gives (0,10) and "ttyUSB2" gives (0,2), so 2 comes first; at most 9 digits keep
    // stoul in range.
    return std::make_pair(0, std::stoul(name.substr(0, std::min<size_t>(digits, 9))));
  };
  std::sort(paths.begin(), paths.end(), [&](const std::string& a, const std::string& b) {
    // Equal numbers, or two unnumbered names, fall back to the full path.
    return std::make_pair(number(a), a) < std::make_pair(number(b), b);
  });
}

std::vector<std::string> ById(const std::string& folder) {
  std::vector<std::string> links = Entries(fs::path(folder) / "serial" / "by-id", "");
  std::sort(links.begin(), links.end());
  return links;
}

}  // namespace

std::vector<Device> SearchedDevices(const std::string& folder, bool builtin) {
  std::vector<Device> devices;
  // The identities of the by-id targets; the tty loop below skips any device that matches one.
  std::vector<std::pair<dev_t, ino_t>> reached;
  for (const std::string& link : ById(folder)) {
    devices.push_back({link, link});
    if (auto id = Identity(link)) reached.push_back(*id);
  }
  std::vector<std::string> prefixes = {"ttyUSB", "ttyACM"};
  if (builtin) prefixes.push_back("ttyS");
  for (const std::string& prefix : prefixes) {
    std::vector<std::string> paths = Entries(folder, prefix);
    SortByNumber(paths, prefix);
    for (const std::string& path : paths) {
      const auto id = Identity(path);
      // A device whose stat fails is still listed, since it cannot be matched to a link.
      if (id && std::find(reached.begin(), reached.end(), *id) != reached.end()) continue;
      devices.push_back({path, path});
    }
  }
  return devices;
}

Device NamedDevice(const std::string& path, const std::string& folder) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  // When the path cannot be made absolute, the name is the path as given.
  Device device{path, ec ? path : absolute.lexically_normal().string()};
  const auto id = Identity(path);
  if (!id) return device;
  for (const std::string& link : ById(folder)) {
    // The first link in name order that reaches the same device names it; a link whose stat fails
    // gives nullopt, which never equals a found id.
    if (Identity(link) == id) {
      device.name = link;
      break;
    }
  }
  return device;
}

}  // namespace buscar
