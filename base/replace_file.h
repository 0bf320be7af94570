// A file that appears under its name only whole.
//
// The new contents go into "<target>.tmp" beside the target (BesideName: a shorter name in the
// same folder where that one would be too long); Commit flushes it to the disk, renames it over
// the target in one step and syncs the folder, so that the new name outlives a power cut. A
// reader of the target sees the old file or the new one, never a part of either; a failure at
// any step removes the temporary and leaves the target as it was. When the target is a symbolic
// link, the file it points to is replaced and the link stays.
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
//
// Two files that belong together (CommitPair) are committed as a pair: whoever reads their names
// afterwards finds both old or both new, also after a kill or a power cut at any instant of the
// commit, once a run has recovered it (base/pair_commit.h): Begin does for its own name, and a
// reader of the pair calls Recover first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/myio.h"
#include "base/stop_cleanup.h"

// The name beside `path` that ends in `ending`: `path` + `ending`, or, where that file name would
// pass NAME_MAX, a shorter one in the same folder: the file name's start, '~', 16 hexadecimal
// digits of a digest of the whole file name, then `ending`, NAME_MAX characters in all. A path
// gives the same name in every run, and two paths that differ give two names. A file name that
// passes NAME_MAX on its own gets `ending` alone: the system refuses both alike.
std::string BesideName(const std::string& path, const std::string& ending);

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
  // given over, then syncs the target's folder (as far as the process may open it). On failure
  // the temporary is gone and the target untouched; a temporary's name that no longer names the
  // file written (something else removed it) fails too. Without a successful Begin it fails.
  bool Commit();
  // Commits `first` and `second` so that their targets are both old or both new: both are
  // flushed before either is renamed, under a record of the pair beside the first's name that
  // lets the next run put the old pair back after a kill (base/pair_commit.h); when a step fails
  // the old pair comes back at once (a target that had none gets none). Stops wait meanwhile. A
  // `second` that is not active leaves `first`'s Commit alone. On failure both temporaries are
  // gone; a failure of the record is the first's (failed()).
  static bool CommitPair(FileReplacement& first, FileReplacement& second);
  // What a pair commit of `first` and `second` (links followed; `second` may be empty) that was
  // killed left: brought back to a whole pair, and their temporaries that no process holds
  // removed. For a run that reads the pair without writing it.
  static void Recover(const std::string& first, const std::string& second);
  // Commit then gives the file the name BesideName(target(), `ending`) in the place of the
  // target's, which stays as it was; a link of that name is replaced, not followed.
  void SetAside(const char* ending);
  // Closes and removes the temporary; nothing happens without one.
  void Abandon();

  bool active() const { return descriptor_ >= 0; }
  // The last Begin failed because another replacement holds the temporary.
  bool in_use() const { return in_use_; }
  // A step since Begin failed on this file (of a pair, on this one and not on the other).
  bool failed() const { return failed_; }
  // The file that Commit replaces (the link's end when the target named a link, the name beside
  // it after SetAside) and the temporary beside it; empty before Begin.
  const std::string& target() const { return target_; }
  const std::string& temporary() const { return temporary_; }

 private:
  bool Failed(ErrorHandling::ErrNo code, const char* what);
  bool NotMade(const std::string& name, bool quiet);
  // Commit's steps: the temporary flushed and closed, still held; then renamed; then let go.
  bool Ready();
  bool Rename();
  void Done();

  int descriptor_ = -1;   // holds the temporary's lock
  bool pending_ = false;  // the temporary exists and is ours to remove
  bool in_use_ = false;
  bool failed_ = false;
  StopCleanup::Registration stop_;  // the temporary, for a signal that stops the process
  std::string place_;  // the target given, its links followed: where the temporary lies
  std::string target_;
  std::string temporary_;
};
