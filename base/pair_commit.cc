#include "base/pair_commit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "base/error_handling.h"
#include "base/held_file.h"
#include "base/myio.h"
#include "base/replace_file.h"

namespace PairCommit {

namespace {

constexpr char kMagic[] = "fiscaltools pair commit 1";
// No record of two paths is longer.
constexpr std::size_t kMaxRecord = 4 * PATH_MAX + 64;
constexpr int kRecordPermission = 0600;
constexpr int kFieldsPerEntry = 3;

const char* BeforeName(Before before) {
  switch (before) {
    case Before::kKept: return "kept";
    case Before::kAbsent: return "absent";
    case Before::kOther: return "other";
  }
  return "";
}

bool ReadBefore(const std::string& text, Before* before) {
  for (Before b : {Before::kKept, Before::kAbsent, Before::kOther}) {
    if (text == BeforeName(b)) {
      *before = b;
      return true;
    }
  }
  return false;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path as the record holds it: the bare name when it lies in the record's folder, otherwise
// absolute, so that a run from another working folder finds it too.
std::string Stored(const std::string& path, const std::string& record) {
  if (FolderOf(path) == FolderOf(record)) return BaseName(path);
  if (!path.empty() && path.front() == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// A path of the record back as a name to open: false for one that is neither a bare name nor
// absolute.
bool Resolved(const std::string& stored, const std::string& record, std::string* path) {
  if (stored.empty()) return false;
  if (stored.front() == '/') {
    *path = stored;
    return true;
  }
  if (stored.find('/') != std::string::npos || stored == "." || stored == "..") return false;
  const std::string folder = FolderOf(record);
  *path = folder == "." ? stored : folder + "/" + stored;
  return true;
}

std::string TemporaryOf(const Entry& entry) { return BesideName(entry.member.place, kTemporary); }
std::string KeptOf(const Entry& entry) { return BesideName(entry.member.target, kKeptOld); }

bool Failed(const char* what, const std::string& name) {
  const int error = errno;
  ErrorHandling::Return(ErrorHandling::ERR_WRITE, "Error %s \"%s\"", what, name.c_str());
  errno = error;
  return false;
}

bool Lock(int descriptor) {
  int result;
  do {
    result = ::flock(descriptor, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool WriteAll(int descriptor, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = mywrite(descriptor, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A file that nothing else may have written: a regular file of the process's user that neither
// group nor others may write.
bool Trusted(int descriptor) {
  struct stat st {};
  return ::fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size >= 0 &&
         static_cast<std::size_t>(st.st_size) <= kMaxRecord;
}

bool ReadAll(int descriptor, std::string* bytes) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = myread(descriptor, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    bytes->append(buffer, static_cast<std::size_t>(n));
    if (bytes->size() > kMaxRecord) return false;
  }
}

void SyncFoldersOf(const Entry entries[2]) {
  SyncFolder(entries[0].member.target);
  if (FolderOf(entries[1].member.target) != FolderOf(entries[0].member.target)) {
    SyncFolder(entries[1].member.target);
  }
}

bool Missing(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The old file back over its name. A kept hard link whose name the commit never replaced names
// the very file the name does: the rename does nothing then, and the link goes.
void PutBack(const Entry& entry) {
  const std::string kept = KeptOf(entry);
  if (Missing(kept)) return;
  if (myrename(kept.c_str(), entry.member.target.c_str()) == 0) myunlink(kept.c_str());
}

// Back to the old pair. `renamed` tells which new files took their names; a run that recovers
// does not know, and takes each as renamed: a name that had no file before is emptied.
void RollBack(const Entry entries[2], const bool renamed[2]) {
  for (int i = 1; i >= 0; --i) {
    const Entry& entry = entries[i];
    if (entry.before == Before::kKept) PutBack(entry);
    if (entry.before == Before::kAbsent && renamed[i]) myunlink(entry.member.target.c_str());
  }
  SyncFoldersOf(entries);
}

void RemoveKept(const Entry entries[2]) {
  for (int i = 0; i < 2; ++i) {
    if (entries[i].before == Before::kKept) myunlink(KeptOf(entries[i]).c_str());
  }
  SyncFoldersOf(entries);
}

// Takes the record at `path` when no process holds it. False when there is none to take (none
// there, one that a live commit holds, or one not made by this user); `descriptor` then is -1.
bool TakeRecord(const std::string& path, int* descriptor, std::string* bytes) {
  *descriptor = myopen(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0, true);
  if (*descriptor < 0) return false;
  if (!Lock(*descriptor) || !HeldFile::Names(path.c_str(), *descriptor) || !Trusted(*descriptor) ||
      !ReadAll(*descriptor, bytes)) {
    myclose(*descriptor);
    *descriptor = -1;
    return false;
  }
  return true;
}

// A record whose commit was killed before the pair was whole: the old pair comes back.
void RecoverPending(const std::string& record) {
  int descriptor = -1;
  std::string bytes;
  if (!TakeRecord(record, &descriptor, &bytes)) return;
  Entry entries[2];
  // A record that is not whole was being written when the commit ended: nothing had moved yet.
  if (Decode(bytes, record, entries)) {
    const bool renamed[2] = {true, true};
    RollBack(entries, renamed);
    for (const Entry& entry : entries) HeldFile::RemoveUnheld(TemporaryOf(entry).c_str());
  }
  myunlink(record.c_str());
  SyncFolder(record);
  myclose(descriptor);
}

// A record whose pair was whole: what the commit kept of the old pair goes.
void RecoverDone(const std::string& done) {
  int descriptor = -1;
  std::string bytes;
  if (!TakeRecord(done, &descriptor, &bytes)) return;
  Entry entries[2];
  if (Decode(bytes, done, entries)) {
    RemoveKept(entries);
    myunlink(done.c_str());
  }
  myclose(descriptor);
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string& path) {
  const int folder = myopen(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, true);
  if (folder < 0) return;
  myfsync(folder);
  myclose(folder);
}

std::string Encode(const std::string& record, const Entry entries[2]) {
  std::string bytes = kMagic;
  bytes += '\0';
  for (int i = 0; i < 2; ++i) {
    for (const std::string& field :
         {std::string(BeforeName(entries[i].before)), Stored(entries[i].member.place, record),
          Stored(entries[i].member.target, record)}) {
      bytes += field;
      bytes += '\0';
    }
  }
  return bytes;
}

bool Decode(const std::string& bytes, const std::string& record, Entry entries[2]) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1) {
    fields.push_back(bytes.substr(start, nul - start));
  }
  // Every field ends with its NUL: nothing may follow the last one.
  if (start != bytes.size() || fields.size() != 1 + 2 * kFieldsPerEntry || fields[0] != kMagic) {
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    const std::string* field = &fields[1 + kFieldsPerEntry * i];
    if (!ReadBefore(field[0], &entries[i].before) ||
        !Resolved(field[1], record, &entries[i].member.place) ||
        !Resolved(field[2], record, &entries[i].member.target)) {
      return false;
    }
  }
  return true;
}

Commit::Commit(const Member& first, const Member& second)
    : record_(BesideName(first.place, kRecord)), done_(BesideName(first.place, kDone)) {
  entries_[0].member = first;
  entries_[1].member = second;
}

Commit::~Commit() {
  if (descriptor_ >= 0) Undo();
}

bool Commit::Start() {
  // What an earlier commit of the same place left comes back first.
  Recover(entries_[0].member.place, "");
  for (Entry& entry : entries_) {
    struct stat st {};
    if (::lstat(entry.member.target.c_str(), &st) != 0) {
      entry.before = Before::kAbsent;
    } else {
      // A link planted under a name beside is kept as it stands (a hard link to the link); a
      // folder is no file to replace, and its rename fails.
      entry.before = S_ISDIR(st.st_mode) ? Before::kOther : Before::kKept;
    }
  }
  if (!WriteRecord()) return false;
  if (!KeepOld()) {
    Undo();
    return false;
  }
  return true;
}

bool Commit::WriteRecord() {
  descriptor_ = mycreate_new(record_.c_str(), kRecordPermission, true);
  if (descriptor_ < 0) return Failed("creating", record_);
  // A run that looks at the record before it is held finds it empty and leaves it be; the name
  // must still be the record's once it is held and whole.
  if (!Lock(descriptor_) || !WriteAll(descriptor_, Encode(record_, entries_)) ||
      myfsync(descriptor_) != 0 || !HeldFile::Names(record_.c_str(), descriptor_)) {
    Failed("writing on", record_);
    Release();
    return false;
  }
  SyncFolder(record_);
  return true;
}

// A file system without hard links keeps the old file by renaming it: its name is missing for
// that instant only.
bool Commit::KeepOld() {
  for (const Entry& entry : entries_) {
    if (entry.before != Before::kKept) continue;
    const std::string kept = KeptOf(entry);
    if (!Missing(kept)) myunlink(kept.c_str());
    if (mylink(entry.member.target.c_str(), kept.c_str()) == 0) continue;
    const bool no_links = errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS ||
                          errno == EMLINK;
    if (!no_links || myrename(entry.member.target.c_str(), kept.c_str()) != 0) {
      return Failed("keeping", entry.member.target);
    }
  }
  SyncFolders();
  return true;
}

bool Commit::Finish() {
  SyncFolders();
  if (myrename(record_.c_str(), done_.c_str()) != 0) {
    const int error = errno;
    Undo();
    errno = error;
    return Failed("renaming", record_);
  }
  SyncFolder(done_);
  RemoveKept(entries_);
  myunlink(done_.c_str());
  myclose(descriptor_);
  descriptor_ = -1;
  return true;
}

void Commit::Undo() {
  if (descriptor_ < 0) return;
  const int error = errno;
  RollBack(entries_, renamed_);
  Release();
  errno = error;
}

void Commit::SyncFolders() const { SyncFoldersOf(entries_); }

// The record goes, while it is still held and still the one this commit made.
void Commit::Release() {
  if (descriptor_ < 0) return;
  if (HeldFile::Names(record_.c_str(), descriptor_)) myunlink(record_.c_str());
  SyncFolder(record_);
  myclose(descriptor_);
  descriptor_ = -1;
}

void Recover(const std::string& first_place, const std::string& second_place) {
  RecoverPending(BesideName(first_place, kRecord));
  RecoverDone(BesideName(first_place, kDone));
  HeldFile::RemoveUnheld(BesideName(first_place, kTemporary).c_str());
  if (!second_place.empty()) HeldFile::RemoveUnheld(BesideName(second_place, kTemporary).c_str());
}

}  // namespace PairCommit
