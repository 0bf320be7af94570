// A file that appears under its name only whole.
//
// The new contents go into "<target>.tmp" beside the target; Commit flushes it to the disk and
// renames it over the target in one step. A reader of the target sees the old file or the new
// one, never a part of either; a failure at any step removes the temporary and leaves the target
// as it was; a process that dies half way leaves at most the temporary, which the next Begin for
// the same target removes. A process stopped by a signal after StopCleanup::Install removes the
// temporary on its way out (base/stop_cleanup.h). When the target is a symbolic link, the file it
// points to is replaced and the link stays.
//
// Every system call goes through the myio seam (base/myio.h), so tests can fail any write, the
// sync, the close or the rename. Failures are recorded in ErrorHandling and return false:
// ERR_OPEN when the temporary cannot be made, ERR_WRITE for a write, sync or rename, ERR_CLOSE
// for the close.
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

  // Removes a stale temporary of `target`, then creates a new one exclusively, following no link.
  // Fails on a replacement already begun, on a link chain that does not end (ELOOP), and on a
  // temporary's name of cmyio::MAX_NAME characters or more. A temporary that cannot be made
  // prints why on the standard error, unless `quiet` (a caller that says it in its own words).
  bool Begin(const char* target, int permission, bool quiet = false);

  // Writes all `size` bytes at the current position, which moves past them; a short write that
  // cannot be completed is a failure.
  bool Write(const void* bytes, std::size_t size);
  // Writes all `size` bytes at `offset` and leaves the position just past them.
  bool WriteAt(std::uint64_t offset, const void* bytes, std::size_t size);

  // Flushes, closes and renames the temporary over the target. On failure the temporary is gone
  // and the target untouched. Without a successful Begin it fails.
  bool Commit();
  // Closes and removes the temporary; nothing happens without one.
  void Abandon();

  bool active() const { return descriptor_ >= 0; }
  // The file that Commit replaces (the link's end when the target named a link) and the
  // temporary beside it; empty before Begin.
  const std::string& target() const { return target_; }
  const std::string& temporary() const { return temporary_; }

 private:
  bool Failed(ErrorHandling::ErrNo code, const char* what);

  int descriptor_ = -1;
  bool pending_ = false;  // the temporary exists and is ours to remove
  StopCleanup::Registration stop_;  // the temporary, for a signal that stops the process
  std::string target_;
  std::string temporary_;
};
