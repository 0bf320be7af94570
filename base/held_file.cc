#include "base/held_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/myio.h"

namespace HeldFile {

namespace {

// A name that changes under every look is taken as held: some process keeps working on it.
constexpr int kAttempts = 64;

constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;

// Closes `descriptor` keeping the errno of the failure that made the caller give it up.
Result GiveUp(int descriptor, Result result) {
  const int error = errno;
  myclose(descriptor);
  errno = error;
  return result;
}

// Locks `descriptor`. A folder whose file system takes no locks at all holds its files
// without them: a lock refused for any reason but another holder counts as taken.
bool Lock(int descriptor) {
  int result;
  do {
    result = ::flock(descriptor, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0 || errno != EWOULDBLOCK;
}

// Whether the lock on `descriptor` is held and `path` still names the file locked.
enum class Locked { Yes, InUse, Changed };

Locked LockNamed(const char* path, int descriptor) {
  if (!Lock(descriptor)) return Locked::InUse;
  return Names(path, descriptor) ? Locked::Yes : Locked::Changed;
}

// What is under `path` once the name has been found not to be a run's file: a folder stays
// and fails the caller; anything else but a regular file goes, being no run's.
enum class Stale { Gone, Regular, Failed };

Stale Look(const char* path) {
  struct stat st;
  if (::lstat(path, &st) != 0) return errno == ENOENT ? Stale::Gone : Stale::Failed;
  if (S_ISREG(st.st_mode)) return Stale::Regular;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return Stale::Failed;
  }
  if (myunlink(path) != 0 && errno != ENOENT) return Stale::Failed;
  return Stale::Gone;
}

// Removes the regular file under `path` when nobody holds it. Failed when it cannot be looked
// at or removed; Held when it went (or changed meanwhile: the caller looks again).
Result RemoveUnheldOnce(const char* path) {
  const int descriptor = myopen(path, O_RDONLY | kOpenFlags, 0, true);
  if (descriptor < 0) {
    return errno == ENOENT || errno == ELOOP ? Result::Held : Result::Failed;
  }
  const Locked locked = LockNamed(path, descriptor);
  if (locked == Locked::InUse) return GiveUp(descriptor, Result::InUse);
  // Holding the lock, and the name still naming the file locked: no run works on it.
  if (locked == Locked::Yes && myunlink(path) != 0 && errno != ENOENT) {
    return GiveUp(descriptor, Result::Failed);
  }
  myclose(descriptor);
  return Result::Held;
}

// Held on `descriptor`, or InUse (the descriptor closed); nothing when the name changed
// meanwhile (the descriptor closed, the caller looks again).
bool Settle(const char* path, int opened, int& descriptor, Result& result) {
  switch (LockNamed(path, opened)) {
    case Locked::Yes:
      descriptor = opened;
      result = Result::Held;
      return true;
    case Locked::InUse:
      result = GiveUp(opened, Result::InUse);
      return true;
    case Locked::Changed:
      myclose(opened);
      return false;
  }
  return false;
}

}  // namespace

Result RemoveUnheld(const char* path) {
  switch (Look(path)) {
    case Stale::Gone:
      return Result::Held;
    case Stale::Failed:
      return Result::Failed;
    case Stale::Regular:
      break;
  }
  return RemoveUnheldOnce(path);
}

bool Names(const char* path, int descriptor) {
  struct stat held, named;
  return ::fstat(descriptor, &held) == 0 && ::lstat(path, &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

Result Take(const char* path, int permission, int& descriptor) {
  descriptor = -1;
  const int bits = permission < 0 ? 0666 : permission;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int opened = myopen(path, O_RDWR | O_CREAT | kOpenFlags, bits, true);
    if (opened < 0) return Result::Failed;
    struct stat st;
    if (::fstat(opened, &st) != 0) return GiveUp(opened, Result::Failed);
    if (!S_ISREG(st.st_mode)) {
      errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
      return GiveUp(opened, Result::Failed);
    }
    Result result;
    if (Settle(path, opened, descriptor, result)) return result;
  }
  errno = EWOULDBLOCK;
  return Result::InUse;
}

Result TakeNew(const char* path, int permission, int& descriptor) {
  descriptor = -1;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int made = mycreate_new(path, permission, true);
    if (made >= 0) {
      // Locked by another process first, our new file is what that one took for a dead run's
      // and replaces: it goes on, this one gives way.
      Result result;
      if (Settle(path, made, descriptor, result)) return result;
      continue;
    }
    if (errno != EEXIST) return Result::Failed;
    const Stale stale = Look(path);
    if (stale == Stale::Failed) return Result::Failed;
    if (stale == Stale::Regular) {
      const Result removed = RemoveUnheldOnce(path);
      if (removed != Result::Held) return removed;
    }
  }
  errno = EWOULDBLOCK;
  return Result::InUse;
}

std::string InUseText(const std::string& path) {
  return path + " est\xA0 en uso por otro proceso\n";
}

void SayInUse(std::FILE* stream, const std::string& path) {
  std::fputs(InUseText(path).c_str(), stream);
}

}  // namespace HeldFile
