// File input and output over operating-system descriptors.
//
// The myio functions wrap the descriptor calls one to one; they are the only place where the
// library touches descriptors for its files, and they reach the system through one table of calls
// that tests can replace to inject failures (a full disk, a failing close).
//
// cmyio is the library's file object: it keeps its own position (every transfer first seeks the
// descriptor there), reports every failure through ErrorHandling and returns false; after a
// failed open or transfer, errno still holds the system's reason. Files are
// binary: no newline translation. Linux keeps a file's size and directory entry current for every
// reader, so the commit after each complete write needs no system call.
//
// Offsets and positions are signed 32-bit, as in the files' own layouts; a transfer that would
// carry the position past INT32_MAX is shortened. Working files that outgrow that use the
// transfers at 64-bit offsets (read_at, write_at), which leave the position alone.
#pragma once

#include <limits.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/error_handling.h"

// The system calls under the myio functions.
struct FileSystemCalls {
  int (*open)(const char* path, int flags, mode_t permission);
  ssize_t (*read)(int fd, void* buffer, std::size_t count);
  ssize_t (*write)(int fd, const void* buffer, std::size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t length);
  int (*close)(int fd);
  // Used only where a file is replaced whole (base/replace_file.h) and by backups.
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  // A second name for a file (a hard link): what a pair commit keeps the old file under.
  int (*link)(const char* existing, const char* name);
};

// The real calls of the system.
const FileSystemCalls& SystemFileCalls();
// Replaces the calls; nullptr restores the system's. For tests only; the table must outlive its
// use.
void SetFileSystemCallsForTesting(const FileSystemCalls* calls);

// Opens `path`; on failure writes "path: system error text" on the standard error stream, unless
// `quiet`.
int myopen(const char* path, int flags, int permission, bool quiet = false);
// Read and write retry an interrupted call; the rest return the system's result.
ssize_t myread(int fd, void* buffer, std::size_t count);
ssize_t mywrite(int fd, const void* buffer, std::size_t count);
// Origins 0, 1 and 2 (start, current, end); any other origin fails with EINVAL without calling
// the system (3 would be SEEK_DATA on Linux).
off_t mylseek(int fd, off_t offset, int origin);
int mytruncate(int fd, off_t length);
int myclose(int fd);
// Flushes the file's data and size to the disk.
int myfsync(int fd);
int myrename(const char* from, const char* to);
int myunlink(const char* path);
// Gives the file `existing` names the second name `name`, which must not exist; EPERM where the
// file system has no hard links.
int mylink(const char* existing, const char* name);
// Creates `path` for reading and writing only when nothing of that name exists, not even a
// dangling link (O_EXCL, O_NOFOLLOW, O_CLOEXEC), with exactly the permission bits `permission`
// (0 to 0777, whatever the process's mask), or 0666 less the mask when it is negative. Returns the
// descriptor, or -1 with errno set (the perror line written, as myopen does, unless `quiet`).
int mycreate_new(const char* path, int permission, bool quiet = false);
// Mode 0 existence, 2 write, 4 read, 6 read and write; 0 when allowed, -1 otherwise.
int myaccess(const char* path, int mode);
// Does nothing: writes are committed as they complete.
int mysync(int fd);
// The library has no transactions.
bool InTransaction();
void transaction(int);

class cmyio {
 public:
  // Open modes.
  static constexpr int ReadOnly = 1;           // must exist
  static constexpr int WriteOnly = 2;          // created when missing
  static constexpr int ReadWrite = 3;          // created when missing
  static constexpr int WriteOnlyEmptied = 4;   // created, or emptied when it exists
  static constexpr int ReadWriteEmptied = 5;   // created, or emptied when it exists

  // Seek origins.
  static constexpr int FromStart = 0;
  static constexpr int FromCurrent = 1;  // from the object's own position
  static constexpr int FromEnd = 2;

  // Whether open follows a symbolic link at the last component of the path. Working files in the
  // current directory are opened with NoFollow.
  enum class Links { Follow, NoFollow };

  // The name's buffer, NUL included: a path as long as the system takes.
  static constexpr std::size_t MAX_NAME = PATH_MAX;

  // The permission of `create` that a plain open gives: 0666 less the process's mask.
  static constexpr int PlainPermission = -1;

  cmyio() = default;
  ~cmyio();  // closes an open descriptor without reporting
  cmyio(const cmyio&) = delete;
  cmyio& operator=(const cmyio&) = delete;

  // Opens `path` in `mode` (1..5); the two flags are accepted and ignored. Created files get
  // permission 0666 less the process's mask. Fails on an object that is already open, on a mode
  // outside 1..5 and on a path of MAX_NAME characters or more.
  bool open(const char* path, int mode, bool = false, bool = false, Links links = Links::Follow);

  // Creates `path` read-write, only when nothing of that name exists, not even a dangling link
  // (O_EXCL with O_NOFOLLOW), for files that must be new: temporaries, backups. The file gets
  // exactly the bits of `permission` (0 to 0777, whatever the process's mask), or those of a plain
  // open with PlainPermission. Fails like open, and with "Can't create \"f\"" when the file
  // cannot be made.
  bool create(const char* path, int permission);

  // Reads up to `count` bytes at the position; `count` becomes the number read (0 at end of
  // file, which is no error). A failure, of the read or of the positioning, sets `count` to 0
  // and records a read error (after a failed positioning: "Error reading on \"f\": Error
  // seeking on \"f\"").
  bool read(void* buffer, unsigned& count);
  bool read(void* buffer, const unsigned& count);
  // A count of another type would bind to the const form and never come back: refused.
  bool read(void* buffer, std::size_t& count) = delete;

  // Writes `count` bytes at the position; `count` becomes the number written. A short write is
  // no error. A failure, of the write or of the positioning, sets `count` to 0 and records a
  // write error, as read does.
  bool write(const void* buffer, unsigned& count);
  bool write(const void* buffer, const unsigned& count);
  bool write(const void* buffer, std::size_t& count) = delete;

  // Moves to `offset` from `origin` (0, 1 or 2); on success `offset` becomes the new absolute
  // position. Origin 3 is refused as a failed seek; position and `offset` stay on failure.
  bool lseek(std::int32_t& offset, int origin);
  bool lseek(const std::int32_t& offset, int origin);
  // A long offset would bind to the const form and never come back: refused.
  bool lseek(long& offset, int origin) = delete;

  // Cuts or extends (with zero bytes) the file to `length`.
  bool truncate(std::int32_t length);

  // Transfers at a 64-bit offset, for working files that outgrow 32-bit positions (the working
  // copy of an audit download near 4 GB). They neither use nor move the object's own position.
  // `count` is what read_at and write_at asked for on entry and what they moved on return: as
  // many bytes as the file holds or takes, in as many system calls as that needs. Failures are
  // recorded as read and write record them.
  bool read_at(std::uint64_t offset, void* buffer, unsigned& count);
  bool write_at(std::uint64_t offset, const void* buffer, unsigned& count);
  bool truncate64(std::uint64_t length);
  // The file's length.
  bool size(std::uint64_t& length);
  bool sync() { return true; }
  // Flushes what was written to the disk (fsync), for the few files that must survive a crash
  // whole; the transfers themselves never sync.
  bool flush_to_disk();

  // Closes the descriptor. The object is closed afterwards even when the system reports an error
  // (the descriptor is released either way), so it never closes a reused descriptor number later.
  bool close();
  bool is_open() const { return descriptor_ >= 0; }

  // True when `path` exists and allows `mode` (0 existence, 2 write, 4 read, 6 read and write).
  static bool access(const char* path, int mode);
  // Renames `from` over `to` in one step (an existing `to` is replaced).
  static bool rename(const char* from, const char* to);
  // Removes `path`; a file that is not there counts as removed.
  static bool remove(const char* path);

  // Reads the next line into `buffer` of `size` bytes (at least 1): at most size-1 bytes and a
  // NUL. With a line feed among them, the text ends just after it, the position stands just after
  // it and `size` is the line's length with the line feed; without one, `size` is the number of
  // bytes read (0 at end of file). False only when the read fails.
  bool getline(char* buffer, unsigned& size);

  const char* name() const { return name_; }
  // The open descriptor, or -1: for looking at the file (fstat, a lock), not for transfers.
  int descriptor() const { return descriptor_; }
  std::int32_t position() const { return position_; }

 private:
  bool MayOpen(const char* path) const;
  void Adopt(const char* path);
  bool SeekToPosition();
  bool TransferFailed(ErrorHandling::ErrNo code, const char* verb, bool positioned);
  template <typename Step>
  bool TransferAt(std::uint64_t offset, unsigned& count, ErrorHandling::ErrNo code,
                  const char* verb, Step step);
  unsigned RoomBefore(unsigned count) const;

  int descriptor_ = -1;
  char name_[MAX_NAME] = {};
  std::int32_t position_ = 0;
};
