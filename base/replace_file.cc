#include "base/replace_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/error_handling.h"
#include "base/held_file.h"
#include "base/pair_commit.h"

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

// FNV-1a, 64 bits: the same name gives the same digest in every run.
std::uint64_t Digest(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3u;
  return hash;
}

int PermissionFor(const std::string& target, int permission) {
  if (permission != FileReplacement::TargetPermission) return permission;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) return static_cast<int>(st.st_mode & 0777);
  return FileReplacement::PlainPermission;
}

}  // namespace

using PairCommit::SyncFolder;

std::string BesideName(const std::string& path, const std::string& ending) {
  const std::size_t slash = path.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::string name = path.substr(start);
  if (name.size() + ending.size() <= NAME_MAX || name.size() > NAME_MAX) return path + ending;
  char digest[20];
  std::snprintf(digest, sizeof digest, "~%016llx",
                static_cast<unsigned long long>(Digest(name)));
  const std::size_t kept = NAME_MAX - ending.size() - std::strlen(digest);
  return path.substr(0, start) + name.substr(0, kept) + digest + ending;
}

FileReplacement::~FileReplacement() { Abandon(); }

bool FileReplacement::Begin(const char* target, int permission, bool quiet) {
  in_use_ = false;
  failed_ = false;
  if (active()) {
    return ErrorHandling::Return(ErrorHandling::ERR_OPEN, "Can't create \"%s.tmp\"", target);
  }
  target_ = FollowLinks(target);
  place_ = target_;
  temporary_ = BesideName(target_, PairCommit::kTemporary);
  if (target_.empty() || temporary_.size() >= static_cast<std::size_t>(PATH_MAX)) {
    if (!target_.empty()) errno = ENAMETOOLONG;
    target_.clear();
    place_.clear();
    temporary_.clear();
    return NotMade(std::string(target) + ".tmp", quiet);
  }
  // A pair commit of this name that a kill left half done is brought back whole first.
  PairCommit::Recover(place_, "");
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
  if (!Ready() || !Rename()) return false;
  Done();
  SyncFolder(target_);
  return true;
}

bool FileReplacement::CommitPair(FileReplacement& first, FileReplacement& second) {
  if (!second.active()) return first.Commit();
  if (!first.Ready()) {
    second.Abandon();
    return false;
  }
  if (!second.Ready()) {
    first.Abandon();
    return false;
  }
  // Stops wait until the pair is whole or back as it was (base/pair_commit.h covers kills).
  StopCleanup::Deferral deferred;
  PairCommit::Commit commit({first.place_, first.target_}, {second.place_, second.target_});
  if (!commit.Start()) {
    first.failed_ = true;
    first.Abandon();
    second.Abandon();
    return false;
  }
  FileReplacement* const files[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    if (!files[i]->Rename()) {
      commit.Undo();
      for (FileReplacement* file : files) file->Abandon();
      return false;
    }
    commit.Renamed(i);
  }
  if (!commit.Finish()) {
    first.failed_ = true;
    for (FileReplacement* file : files) file->Abandon();
    return false;
  }
  first.Done();
  second.Done();
  return true;
}

void FileReplacement::Recover(const std::string& first, const std::string& second) {
  const std::string first_place = first.empty() ? std::string() : FollowLinks(first);
  if (first_place.empty()) return;
  PairCommit::Recover(first_place, second.empty() ? std::string() : FollowLinks(second));
}

void FileReplacement::SetAside(const char* ending) {
  if (!target_.empty()) target_ = BesideName(target_, ending);
}

// Flushed and closed; the lock lives as long as any descriptor of the file, and a copy keeps it
// until the temporary's name is given over, so that no other process takes the name before.
bool FileReplacement::Ready() {
  if (!active()) return Failed(ErrorHandling::ERR_WRITE, "writing on");
  if (myfsync(descriptor_) != 0) return Failed(ErrorHandling::ERR_WRITE, "syncing");
  const int keeper = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
  if (keeper < 0) return Failed(ErrorHandling::ERR_CLOSE, "closing file");
  const int result = myclose(descriptor_);
  descriptor_ = keeper;  // the written descriptor is released even when close reports an error
  if (result != 0) return Failed(ErrorHandling::ERR_CLOSE, "closing file");
  return true;
}

bool FileReplacement::Rename() {
  if (!HeldFile::Names(temporary_.c_str(), descriptor_)) {
    errno = ENOENT;
    return Failed(ErrorHandling::ERR_WRITE, "renaming");
  }
  if (myrename(temporary_.c_str(), target_.c_str()) != 0) {
    return Failed(ErrorHandling::ERR_WRITE, "renaming");
  }
  return true;
}

void FileReplacement::Done() {
  pending_ = false;
  stop_.Clear();
  myclose(descriptor_);
  descriptor_ = -1;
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
  failed_ = true;
  ErrorHandling::Return(code, "Error %s \"%s\"", what, temporary_.c_str());
  Abandon();
  errno = saved;
  return false;
}
