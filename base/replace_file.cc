#include "base/replace_file.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error_handling.h"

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
  if (active()) {
    return ErrorHandling::Return(ErrorHandling::ERR_OPEN, "Can't create \"%s.tmp\"", target);
  }
  target_ = FollowLinks(target);
  temporary_ = target_ + ".tmp";
  if (target_.empty() || temporary_.size() >= cmyio::MAX_NAME) {
    std::string name = std::string(target) + ".tmp";
    target_.clear();
    temporary_.clear();
    return ErrorHandling::Return(ErrorHandling::ERR_OPEN, "Can't create \"%s\"", name.c_str());
  }
  // Registered before it exists, so that no moment is left in which a stop would forget it.
  stop_.Set(temporary_.c_str());
  // A temporary left by a run that died is no one's: it goes before the new one is made.
  myunlink(temporary_.c_str());
  descriptor_ = mycreate_new(temporary_.c_str(), PermissionFor(target_, permission), quiet);
  if (descriptor_ < 0) {
    descriptor_ = -1;
    stop_.Clear();
    return ErrorHandling::Return(ErrorHandling::ERR_OPEN, "Can't create \"%s\"",
                                 temporary_.c_str());
  }
  pending_ = true;
  return true;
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
  int result = myclose(descriptor_);
  descriptor_ = -1;  // released even when close reports an error
  if (result != 0) return Failed(ErrorHandling::ERR_CLOSE, "closing file");
  if (myrename(temporary_.c_str(), target_.c_str()) != 0) {
    return Failed(ErrorHandling::ERR_WRITE, "renaming");
  }
  pending_ = false;
  stop_.Clear();
  return true;
}

void FileReplacement::Abandon() {
  if (active()) myclose(descriptor_);
  descriptor_ = -1;
  if (pending_) myunlink(temporary_.c_str());
  pending_ = false;
  stop_.Clear();
}

// Records the failure and removes the temporary, keeping errno for the caller.
bool FileReplacement::Failed(ErrorHandling::ErrNo code, const char* what) {
  int saved = errno;
  ErrorHandling::Return(code, "Error %s \"%s\"", what, temporary_.c_str());
  Abandon();
  errno = saved;
  return false;
}
