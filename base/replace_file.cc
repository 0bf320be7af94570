#include "base/replace_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/error_handling.h"
#include "base/held_file.h"

namespace {

// The kernel's own limit on the links it follows in one path.
constexpr int kMaxLinkHops = 40;

// Where `path` leads once every symbolic link at its end is followed (the end may not exist yet);
// empty with errno ELOOP when the chain does not end.
std::string FollowLinks(std::string path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buffer[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n < 0 || static_cast<std::size_t>(n) == sizeof buffer) return path;
    std::string link(buffer, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    if (link.front() != '/' && slash != std::string::npos) {
      link.insert(0, path, 0, slash + 1);
    }
    path = link;
  }
  errno = ELOOP;
  return std::string();
}

int PermissionFor(const std::string& target, int permission) {
  if (permission != FileReplacement::TargetPermission) return permission;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) return static_cast<int>(st.st_mode & 0777);
  return FileReplacement::PlainPermission;
}

}  // namespace

FileReplacement::~FileReplacement() { Abandon(); }

bool FileReplacement::Begin(const char* target, int permission, bool quiet) {
  in_use_ = false;
  if (active()) {
    return ErrorHandling::Return(ErrorHandling::ERR_OPEN, "Can't create \"%s.tmp\"", target);
  }
  target_ = FollowLinks(target);
  temporary_ = target_ + ".tmp";
  if (target_.empty() || temporary_.size() >= static_cast<std::size_t>(PATH_MAX)) {
    if (!target_.empty()) errno = ENAMETOOLONG;
    target_.clear();
    temporary_.clear();
    return NotMade(std::string(target) + ".tmp", quiet);
  }
  // Made and registered with no stop in between, so that a stop never leaves it behind.
  StopCleanup::Deferral deferred;
  const HeldFile::Result result = HeldFile::TakeNew(
      temporary_.c_str(), PermissionFor(target_, permission), descriptor_);
  if (result != HeldFile::Result::Held) {
    in_use_ = result == HeldFile::Result::InUse;
    return NotMade(temporary_, quiet);
  }
  stop_.Set(temporary_.c_str(), descriptor_);
  pending_ = true;
  return true;
}

// A temporary that could not be made: said unless `quiet`, recorded, errno kept.
bool FileReplacement::NotMade(const std::string& name, bool quiet) {
  const int error = errno;
  if (!quiet && in_use_) {
    HeldFile::SayInUse(stderr, name);
  } else if (!quiet) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(error));
  }
  ErrorHandling::Return(ErrorHandling::ERR_OPEN, "Can't create \"%s\"", name.c_str());
  errno = error;
  return false;
}

bool FileReplacement::Write(const void* bytes, std::size_t size) {
  if (!active()) return Failed(ErrorHandling::ERR_WRITE, "writing on");
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t n = mywrite(descriptor_, next, size);
    if (n <= 0) return Failed(ErrorHandling::ERR_WRITE, "writing on");
    next += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool FileReplacement::WriteAt(std::uint64_t offset, const void* bytes, std::size_t size) {
  if (!active() || offset > static_cast<std::uint64_t>(INT64_MAX) ||
      mylseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return Failed(ErrorHandling::ERR_WRITE, "writing on");
  }
  return Write(bytes, size);
}

bool FileReplacement::Commit() {
  if (!active()) return Failed(ErrorHandling::ERR_WRITE, "writing on");
  if (myfsync(descriptor_) != 0) return Failed(ErrorHandling::ERR_WRITE, "syncing");
  // The lock lives as long as any descriptor of the file: this one keeps it until the
  // temporary's name is given over, so that no other process takes the name before.
  const int keeper = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
  if (keeper < 0) return Failed(ErrorHandling::ERR_CLOSE, "closing file");
  const int result = myclose(descriptor_);
  descriptor_ = keeper;  // the written descriptor is released even when close reports an error
  if (result != 0) return Failed(ErrorHandling::ERR_CLOSE, "closing file");
  if (!HeldFile::Names(temporary_.c_str(), descriptor_)) {
    errno = ENOENT;
    return Failed(ErrorHandling::ERR_WRITE, "renaming");
  }
  if (myrename(temporary_.c_str(), target_.c_str()) != 0) {
    return Failed(ErrorHandling::ERR_WRITE, "renaming");
  }
  pending_ = false;
  stop_.Clear();
  myclose(descriptor_);
  descriptor_ = -1;
  return true;
}

// The temporary goes while it is still held and still the one this object made.
void FileReplacement::Abandon() {
  if (pending_ && active() && HeldFile::Names(temporary_.c_str(), descriptor_)) {
    myunlink(temporary_.c_str());
  }
  pending_ = false;
  stop_.Clear();
  if (active()) myclose(descriptor_);
  descriptor_ = -1;
}

// Records the failure and removes the temporary, keeping errno for the caller.
bool FileReplacement::Failed(ErrorHandling::ErrNo code, const char* what) {
  int saved = errno;
  ErrorHandling::Return(code, "Error %s \"%s\"", what, temporary_.c_str());
  Abandon();
  errno = saved;
  return false;
}
