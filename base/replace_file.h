// A file that appears under its name only whole.
//
// The new contents go into "<target>.tmp" beside the target; Commit flushes it to the disk and
// renames it over the target in one step. A reader of the target sees the old file or the new
// one, never a part of either; a failure at any step removes the temporary and leaves the target
// as it was. When the target is a symbolic link, the file it points to is replaced and the link
// stays.
//
// One process at a time writes a target: the temporary is held (base/held_file.h) from Begin
// until it is renamed or removed, so that a second Begin for the same target, in this process or
// another, fails at once (in_use()) and touches nothing. A temporary that nobody holds is what a
// process that died left: Begin replaces it. A process stopped by a signal after
// StopCleanup::Install removes its own temporary on its way out, and never one that another
// process made under that name since (base/stop_cleanup.h).
//
// Every system call that makes, writes or names files goes through the myio seam (base/myio.h),
// so tests can fail any write, the sync, the close or the rename. Failures are recorded in
// ErrorHandling and return false, with errno still telling the reason: ERR_OPEN when the
// temporary cannot be made or is held by another, ERR_WRITE for a write, sync or rename,
// ERR_CLOSE for the close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/myio.h"
#include "base/stop_cleanup.h"

class FileReplacement {
 public:
  // Permission bits of the new file: those of a plain creation (0666 less the process's mask),
  // or the replaced file's own (a plain creation's when there is none). Any other value is taken
  // as the exact bits (0 to 0777).
  static constexpr int PlainPermission = cmyio::PlainPermission;
  static constexpr int TargetPermission = -2;

  FileReplacement() = default;
  ~FileReplacement();  // an uncommitted temporary is removed
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Replaces a stale temporary of `target` with a new one, made exclusively and following no
  // link, and holds it. Fails on a replacement already begun, on a link chain that does not end
  // (ELOOP), on a temporary's name too long for the system (ENAMETOOLONG), on a folder in the
  // temporary's place (EISDIR) and on a temporary that another replacement holds (in_use(),
  // EWOULDBLOCK). A temporary that cannot be made prints why on the standard error ("<temporary>:
  // <reason>", or HeldFile::SayInUse), unless `quiet` (a caller that says it in its own words).
  bool Begin(const char* target, int permission, bool quiet = false);

  // Writes all `size` bytes at the current position, which moves past them; a short write that
  // cannot be completed is a failure.
  bool Write(const void* bytes, std::size_t size);
  // Writes all `size` bytes at `offset` and leaves the position just past them.
  bool WriteAt(std::uint64_t offset, const void* bytes, std::size_t size);

  // Flushes, closes and renames the temporary over the target, holding it until the name is
  // given over. On failure the temporary is gone and the target untouched; a temporary's name
  // that no longer names the file written (something else removed it) fails too. Without a
  // successful Begin it fails.
  bool Commit();
  // Closes and removes the temporary; nothing happens without one.
  void Abandon();

  bool active() const { return descriptor_ >= 0; }
  // The last Begin failed because another replacement holds the temporary.
  bool in_use() const { return in_use_; }
  // The file that Commit replaces (the link's end when the target named a link) and the
  // temporary beside it; empty before Begin.
  const std::string& target() const { return target_; }
  const std::string& temporary() const { return temporary_; }

 private:
  bool Failed(ErrorHandling::ErrNo code, const char* what);
  bool NotMade(const std::string& name, bool quiet);

  int descriptor_ = -1;   // holds the temporary's lock
  bool pending_ = false;  // the temporary exists and is ours to remove
  bool in_use_ = false;
  StopCleanup::Registration stop_;  // the temporary, for a signal that stops the process
  std::string target_;
  std::string temporary_;
};
