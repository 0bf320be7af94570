#include "tools/buscar-impresor/saved_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/replace_file.h"
#include "platform/port_settings.h"
#include "platform/regular_file.h"
#include "platform/serial_failure.h"

namespace buscar {

namespace {

// A new folder or file of the system's settings: written by root, read by everyone.
constexpr mode_t kSystemFolderMode = 0755;
constexpr mode_t kSystemFileMode = 0644;
constexpr mode_t kUserFolderMode = 0700;

bool RunsAsRoot() { return geteuid() == 0; }

// Makes the folders above `file` that are missing.
bool MakeFolders(const std::string& file, std::string* why) {
  const mode_t mode = RunsAsRoot() ? kSystemFolderMode : kUserFolderMode;
  for (size_t slash = file.find('/', 1); slash != std::string::npos;
       slash = file.find('/', slash + 1)) {
    const std::string folder = file.substr(0, slash);
    if (mkdir(folder.c_str(), mode) == 0) {
      // Whatever the process's mask: everyone reads the system's settings.
      if (RunsAsRoot()) chmod(folder.c_str(), mode);
    } else if (errno != EEXIST) {
      *why = folder + ": " + platform::SystemReason(errno);
      return false;
    }
  }
  return true;
}

// The file's bytes; "" for a file that is not there. Nothing, with `why`, when it cannot be read.
std::optional<std::string> Contents(const std::string& file, std::string* why) {
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    *why = platform::SystemReason(errno);
    return std::nullopt;
  }
  struct stat st {};
  std::string bytes;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "no es un archivo regular";
    close(fd);
    return std::nullopt;
  }
  const int error = platform::ReadRest(fd, &bytes);
  close(fd);
  if (error != 0) {
    *why = platform::SystemReason(error);
    return std::nullopt;
  }
  return bytes;
}

// The permission of the new file: the old file's, or a plain creation's; the system's file is
// never left writable by others, which would have the tools refuse it.
int Permission(const std::string& file) {
  if (!RunsAsRoot()) return FileReplacement::TargetPermission;
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return kSystemFileMode;
  return static_cast<int>(st.st_mode & 07777 & ~(S_IWGRP | S_IWOTH));
}

}  // namespace

std::string SettingsFileToWrite() {
  return RunsAsRoot() ? platform::SystemPortsFile() : platform::UserPortsFile();
}

bool SavePort(const std::string& file, int port, const std::string& device, long rate,
              std::string* why) {
  if (!MakeFolders(file, why)) return false;
  FileReplacement replacement;
  if (!replacement.Begin(file.c_str(), Permission(file), true)) {
    *why = replacement.in_use() ? "otro proceso lo est\xA0 escribiendo"
                                : platform::SystemReason(errno);
    return false;
  }
  // Read only now: a run that saves at the same time has had its turn, and its line stays.
  const std::optional<std::string> old = Contents(replacement.target(), why);
  if (!old) return false;
  const std::optional<std::string> text =
      platform::PortsTextWith(*old, port, device, std::to_string(rate));
  if (!text) {
    *why = "'" + device + "' no se puede escribir en el archivo";
    return false;
  }
  if (!replacement.Write(text->data(), text->size()) || !replacement.Commit()) {
    *why = platform::SystemReason(errno);
    return false;
  }
  return true;
}

}  // namespace buscar
