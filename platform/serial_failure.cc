#include "platform/serial_failure.h"

#include <grp.h>
#include <locale.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/messages.h"
#include "platform/shown_text.h"

namespace platform {

namespace {

constexpr char kDeviceFolder[] = "/dev";
std::atomic<const char*> device_folder{kDeviceFolder};
// The group database in a file of a test's own, or nullptr for the system's.
std::atomic<const char*> group_file{nullptr};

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

// The user's name and own group, from the user database.
struct User {
  std::string name;
  gid_t gid;
};

std::optional<User> UserOf(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(kNameBuffer);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return User{found->pw_name, found->pw_gid};
}

// A group's name and the users it lists, from the group database (or a test's group file).
struct Group {
  std::string name;
  std::vector<std::string> members;
};

Group GroupFrom(const group& entry) {
  Group g{entry.gr_name, {}};
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    g.members.emplace_back(*member);
  }
  return g;
}

std::optional<Group> GroupOf(gid_t gid) {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(kNameBuffer);
  if (const char* file = group_file.load(); file != nullptr) {
    std::FILE* f = std::fopen(file, "re");
    if (f == nullptr) return std::nullopt;
    std::optional<Group> wanted;
    while (!wanted && fgetgrent_r(f, &entry, buffer.data(), buffer.size(), &found) == 0) {
      if (found->gr_gid == gid) wanted = GroupFrom(*found);
    }
    std::fclose(f);
    return wanted;
  }
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return GroupFrom(*found);
}

// Whether the process has the group's rights.
bool InGroup(gid_t gid) {
  if (getegid() == gid) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Whether the databases make the user a member of the group: the groups of a session are fixed
// when it starts, so a user added to the group since has it only in a new session.
bool ListedIn(const User& user, gid_t gid, const Group& group) {
  return user.gid == gid ||
         std::find(group.members.begin(), group.members.end(), user.name) != group.members.end();
}

// How to get access: only where joining the device's group gives it. No one is sent to join
// root's group, and root, who passes every permission check, is refused for another reason. A
// group that cannot both read and write the device would not let the user use it either.
void SayAccessAdvice(const std::string& path, const std::string& shown) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return;
  const bool group_reads_and_writes = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (!group_reads_and_writes || st.st_gid == 0 || geteuid() == 0 || InGroup(st.st_gid)) return;
  const std::optional<User> user = UserOf(geteuid());
  const std::optional<Group> group = GroupOf(st.st_gid);
  if (!user || !group) return;
  if (ListedIn(*user, st.st_gid, *group)) {
    Say("El usuario %s ya est\xA0 en el grupo %s, pero esta sesi\xA2n todav\xA1" "a no: vuelva a "
        "entrar",
        user->name.c_str(), group->name.c_str());
    return;
  }
  Say("El usuario %s no est\xA0 en el grupo %s de %s: sudo usermod -aG %s %s, y vuelva a entrar",
      user->name.c_str(), group->name.c_str(), shown.c_str(), group->name.c_str(),
      user->name.c_str());
}

// The entries of `folder` whose names start with `prefix`, as paths, in order.
std::vector<std::string> Entries(const std::filesystem::path& folder, const std::string& prefix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

void SayWhatDevicesThereAre() {
  const std::filesystem::path folder = device_folder.load();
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
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  if (c_locale == locale_t{}) return strerror(error);
  return strerror_l(error, c_locale);
}

void SayHowToGetAccess(const std::string& path) { SayAccessAdvice(path, ShownText(path)); }

void SaySerialOpenFailure(int port, const std::string& path, int error,
                          const std::string& from_where) {
  // The path, and the settings file it came from, may come from the environment: shown with
  // their control bytes escaped.
  const std::string shown = ShownText(path);
  Say("No se puede abrir el puerto %d (%s%s): %s", port, shown.c_str(),
      ShownText(from_where).c_str(), Reason(error).c_str());
  if (IsRefusal(error)) {
    SayAccessAdvice(path, shown);
  } else if (IsMissing(error)) {
    SayWhatDevicesThereAre();
  } else if (IsInUse(error)) {
    Say("%s est\xA0 en uso por otro programa", shown.c_str());
  }
}

void SetDeviceFolderForTesting(const char* folder) {
  device_folder.store(folder != nullptr ? folder : kDeviceFolder);
}

void SetGroupFileForTesting(const char* path) { group_file.store(path); }

}  // namespace platform
