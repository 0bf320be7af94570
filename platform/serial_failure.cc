/*
 * Tells the user why a serial device would not open: SaySerialOpenFailure writes the first line
 * with the port, the path and Reason's text, then sorts the errno into one of three disjoint
 * classes and adds at most one line for it. A refusal leads to SayHowToGetAccess, a missing device
 * to a listing of the USB serial devices in the device folder, and a device in use to a line
 * saying another program holds it. Any other error, ENOTTY included, gets the first line alone.
 */
#include "platform/serial_failure.h"

#include <grp.h>
#include <locale.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/messages.h"

namespace platform {

namespace {

constexpr char kDeviceFolder[] = "/dev";
// Atomic so that a test can swap the folder while a report runs; only the pointer is stored, so
// the text it points to must outlive every report.
std::atomic<const char*> device_folder{kDeviceFolder};

// Where the lookups of a user's or a group's name keep their strings.
constexpr size_t kNameBuffer = 16384;

bool IsRefusal(int error) { return error == EACCES || error == EPERM; }
bool IsMissing(int error) { return error == ENOENT || error == ENXIO || error == ENODEV; }
bool IsInUse(int error) { return error == EBUSY || error == EWOULDBLOCK || error == EAGAIN; }

std::string Reason(int error) {
  if (error == ENOTTY) return "no es un puerto serie";
  // The lock's "try again" means a device another program holds.
  if (IsInUse(error)) return SystemReason(EBUSY);
  return SystemReason(error);
}

std::optional<std::string> UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(kNameBuffer);
  // A lookup that fails, a missing entry (0 returned with `found` still nullptr) or a buffer too
  // small all give nullopt, and the caller then says nothing.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_name);
}

std::optional<std::string> GroupName(gid_t gid) {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(kNameBuffer);
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return std::string(found->gr_name);
}

// Whether the process has the group's rights.
bool InGroup(gid_t gid) {
  if (getegid() == gid) return true;
  // The effective group is checked on its own above, since the supplementary list need not hold
  // it.
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // The list may have shrunk between the two calls, so only the `got` entries that came back are
  // searched.
  const int got = getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The entries of `folder` whose names start with `prefix`, as paths, in order.
std::vector<std::string> Entries(const std::filesystem::path& folder, const std::string& prefix) {
  std::vector<std::string> found;
  std::error_code ec;
  // Any error, such as a missing folder, ends the walk quietly with what was found so far, so a
  // missing by-id folder counts as no devices.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // The rfind at position 0 is a starts-with test; the empty prefix takes every entry.
    if (it->path().filename().string().rfind(prefix, 0) == 0) found.push_back(it->path().string());
  }
  // Sorted because a directory lists its entries in no fixed order.
  std::sort(found.begin(), found.end());
  return found;
}

void SayWhatDevicesThereAre() {
  const std::filesystem::path folder = device_folder.load();
  // The by-id entries come first, then ttyUSB*, then ttyACM*, each group sorted on its own.
  std::vector<std::string> devices = Entries(folder / "serial" / "by-id", "");
  for (const char* prefix : {"ttyUSB", "ttyACM"}) {
    std::vector<std::string> more = Entries(folder, prefix);
    devices.insert(devices.end(), more.begin(), more.end());
  }
  if (devices.empty()) {
    const std::string f = folder.string();
    Say("No hay ning\xA3n adaptador serie USB conectado (%s/serial/by-id/*, %s/ttyUSB*, %s/ttyACM*)",
        f.c_str(), f.c_str(), f.c_str());
    return;
  }
  std::string list;
  for (const std::string& device : devices) list += (list.empty() ? "" : ", ") + device;
  Say("Adaptadores serie USB conectados: %s", list.c_str());
}

}  // namespace

std::string SystemReason(int error) {
  // Made once, at the first call; if the locale cannot be made, strerror gives the text in the
  // process's own locale instead.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  if (c_locale == locale_t{}) return strerror(error);
  return strerror_l(error, c_locale);
}

// How to get access: only where joining the device's group gives it. No one is sent to join
// root's group, and root, who passes every permission check, is refused for another reason.
void SayHowToGetAccess(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return;
  const bool group_reads_and_writes = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  // For a 0660 device owned by a non-root group that the user is outside, the line is written; for
  // a 0600 device, or a user already in the group, nothing is said.
  if (!group_reads_and_writes || st.st_gid == 0 || geteuid() == 0 || InGroup(st.st_gid)) return;
  const std::optional<std::string> user = UserName(geteuid());
  const std::optional<std::string> group = GroupName(st.st_gid);
  if (!user || !group) return;
  Say("El usuario %s no est\xA0 en el grupo %s de %s: sudo usermod -aG %s %s, y vuelva a entrar",
      user->c_str(), group->c_str(), path.c_str(), group->c_str(), user->c_str());
}

void SaySerialOpenFailure(int port, const std::string& path, int error,
                          const std::string& from_where) {
  Say("No se puede abrir el puerto %d (%s%s): %s", port, path.c_str(), from_where.c_str(),
      Reason(error).c_str());
  if (IsRefusal(error)) {
    SayHowToGetAccess(path);
  } else if (IsMissing(error)) {
    SayWhatDevicesThereAre();
  } else if (IsInUse(error)) {
    Say("%s est\xA0 en uso por otro programa", path.c_str());
  }
}

void SetDeviceFolderForTesting(const char* folder) {
  // Passing nullptr points the listing back at "/dev".
  device_folder.store(folder != nullptr ? folder : kDeviceFolder);
}

}  // namespace platform
