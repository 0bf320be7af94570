// The commit of two files that belong together (an audit file and its key), made to survive a
// kill or a power cut at any instant: whoever reads the two names afterwards finds both old or
// both new, never one of each, once the next run has looked (Recover).
//
// Each file is written whole beside its name first (base/replace_file.h). The commit then:
//   1. writes a record of the pair beside the first file's name ("<first>.commit": for each file
//      its place, the name it takes and whether an old file stands there) and syncs it, and the
//      folder, to the disk;
//   2. keeps each old file under a second name ("<target>.commit-old", a hard link; where the
//      file system has none, the old file is renamed there), and syncs the folders;
//   3. renames each new file over its name, and syncs the folders;
//   4. renames the record "<first>.commit-done" and syncs: from here the pair is the new one;
//   5. removes the kept old files, syncs, and removes the record.
// A run that finds "<first>.commit" (no process holds it: its commit was killed before step 4)
// puts the old pair back: each kept old file over its name, and each name that had no file
// before emptied of the new one; a run that finds "<first>.commit-done" finishes step 5. Either
// way the record goes, and with it every temporary of the commit. A step that fails while the
// process runs is undone the same way at once.
//
// The record is held (flock) by the process that commits for as long as it exists: a run that
// finds it held leaves everything alone. It is made with permission 0600 and taken only when it
// is a regular file of the process's own user that neither group nor others may write: a record
// planted by another user moves nothing. Its bytes are fields separated by NUL bytes:
// "fiscaltools pair commit 1", then, for each file, its state ("kept", "absent" or "other", a
// folder under the name, which is left alone), its place and its target, each a bare name in the
// record's folder or an absolute path.
//
// Every call goes through the myio seam (base/myio.h). Failures record ERR_WRITE in ErrorHandling.
// Single-threaded.
#pragma once

#include <string>

namespace PairCommit {

// The names the commit uses beside a file's name (BesideName, base/replace_file.h).
inline constexpr char kRecord[] = ".commit";
inline constexpr char kDone[] = ".commit-done";
inline constexpr char kKeptOld[] = ".commit-old";
// The temporary beside a place, where the new file is written (base/replace_file.h).
inline constexpr char kTemporary[] = ".tmp";

// One file of a pair: the name asked for with its links followed, and the name the new file
// takes (the place, or a name beside it). The new file is the temporary beside the place.
struct Member {
  std::string place;
  std::string target;
};

// What stands at a target before the commit.
enum class Before { kKept, kAbsent, kOther };

// One file of a record, as the record holds it.
struct Entry {
  Before before = Before::kAbsent;
  Member member;
};

// The record's bytes for `entries`, written at `record` (whose folder the paths are taken from).
std::string Encode(const std::string& record, const Entry entries[2]);
// Reads a record's bytes back, with its paths resolved against the folder of `record`. False for
// bytes that are no whole record of this format.
bool Decode(const std::string& bytes, const std::string& record, Entry entries[2]);

// A commit under way; the caller renames the two new files between Start and Finish.
class Commit {
 public:
  Commit(const Member& first, const Member& second);
  ~Commit();  // a commit that was started and not finished is undone
  Commit(const Commit&) = delete;
  Commit& operator=(const Commit&) = delete;

  // Steps 1 and 2. False when either fails: nothing is changed then (the record is gone).
  bool Start();
  // The new file of member 0 or 1 has its name.
  void Renamed(int member) { renamed_[member] = true; }
  // Steps 4 and 5 (and the sync of step 3). False when the pair could not be marked whole: it is
  // undone then.
  bool Finish();
  // Puts the old pair back and removes the record.
  void Undo();

 private:
  bool WriteRecord();
  bool KeepOld();
  void SyncFolders() const;
  void Release();

  Entry entries_[2];
  std::string record_;
  std::string done_;
  int descriptor_ = -1;  // the record, held
  bool renamed_[2] = {false, false};
};

// Brings back to a whole pair what a commit killed beside `first_place` left (see above), and
// removes the temporaries of both places that no process holds. `second_place` may be empty.
void Recover(const std::string& first_place, const std::string& second_place);

// The folder part of `path`, for opening: "." for a name without one.
std::string FolderOf(const std::string& path);
// Makes the changes of names in the folder of `path` last through a power cut. A folder that the
// process may not open for reading cannot be synced; the changes stand all the same.
void SyncFolder(const std::string& path);

}  // namespace PairCommit
