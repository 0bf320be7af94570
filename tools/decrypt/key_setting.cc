#include "tools/decrypt/key_setting.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tools/decrypt/fd_io.h"

namespace decrypt {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

KeyStatus CheckFile(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return KeyStatus::kUnreadable;
  if (!S_ISREG(st.st_mode)) return KeyStatus::kNotRegular;
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) return KeyStatus::kExposed;
  return KeyStatus::kOk;
}

// One byte more than a key with its line feed, so that a longer file is seen as too long.
constexpr std::size_t kReadLimit = kKeyLength + 2;

KeyStatus ReadKey(int fd, Key& key) {
  char buf[kReadLimit];
  const ssize_t n = ReadFull(fd, buf, sizeof buf);
  KeyStatus status = KeyStatus::kOk;
  if (n < 0) {
    status = KeyStatus::kUnreadable;
  } else {
    std::size_t length = static_cast<std::size_t>(n);
    // The line feed that an editor or echo leaves is no key character; a key whose last
    // character is a line feed is written with one more.
    if (length > 0 && buf[length - 1] == '\n') --length;
    if (length != kKeyLength) status = KeyStatus::kBadLength;
  }
  if (status == KeyStatus::kOk) memcpy(key.data(), buf, kKeyLength);
  WipeBytes(buf, sizeof buf);
  return status;
}

}  // namespace

std::string KeyFilePath() {
  const std::string file = Env("DECRYPT_KEY_FILE");
  if (!file.empty()) return file;
  const std::string config = Env("XDG_CONFIG_HOME");
  if (!config.empty() && config.front() == '/') return config + "/decrypt/key";
  const std::string home = Env("HOME");
  if (!home.empty()) return home + "/.config/decrypt/key";
  return "";
}

KeyStatus ReadKeyFile(const std::string& path, Key& key) {
  WipeBytes(key.data(), key.size());
  if (path.empty()) return KeyStatus::kMissing;
  // Not blocking: a pipe put in the key file's place must be refused, not waited on.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return errno == ENOENT || errno == ENOTDIR ? KeyStatus::kMissing : KeyStatus::kUnreadable;
  }
  KeyStatus status = CheckFile(fd);
  if (status == KeyStatus::kOk) status = ReadKey(fd, key);
  close(fd);
  return status;
}

void WipeBytes(void* data, std::size_t size) { explicit_bzero(data, size); }

}  // namespace decrypt
