/*
 * Implements the myio wrappers and the cmyio file object. The wrappers reach the system through
 * Calls(), which takes the test table when one is set and the real table otherwise. cmyio keeps a
 * descriptor, the name and its own 32-bit position: read and write first seek the descriptor to
 * that position, move at most up to INT32_MAX and then advance it, while read_at and write_at
 * share the TransferAt loop and leave the position alone. Failures are recorded through
 * ErrorHandling::Return, and TransferFailed keeps errno for the caller.
 */
#include "base/myio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/error_handling.h"

namespace {

// ::open takes variable arguments, so this fixed three-argument wrapper is what fits the table's
// open pointer.
int SystemOpen(const char* path, int flags, mode_t permission) {
  return ::open(path, flags, permission);
}

// The initializers follow the order of FileSystemCalls' fields, from open to link; a swapped pair
// would silently send one call to another.
constexpr FileSystemCalls kSystemCalls = {SystemOpen, ::read,   ::write,  ::lseek,
                                          ::ftruncate, ::close, ::fsync,  ::rename,
                                          ::unlink,   ::link};

// Atomic so that a table set by a test is seen by every thread; nullptr selects kSystemCalls.
std::atomic<const FileSystemCalls*> test_calls{nullptr};

// One load per wrapper call, so a single call never mixes two tables.
const FileSystemCalls& Calls() {
  const FileSystemCalls* calls = test_calls.load();
  return calls != nullptr ? *calls : kSystemCalls;
}

// The highest position a signed 32-bit offset holds, 2147483647.
constexpr std::int32_t kMaxPosition = std::numeric_limits<std::int32_t>::max();
constexpr mode_t kCreatePermission = 0666;

// The system's open flags of each open mode 1..5.
constexpr int kModeFlags[] = {
    0,
    O_RDONLY,
    O_WRONLY | O_CREAT,
    O_RDWR | O_CREAT,
    O_WRONLY | O_CREAT | O_TRUNC,
    O_RDWR | O_CREAT | O_TRUNC,
};

}  // namespace

const FileSystemCalls& SystemFileCalls() { return kSystemCalls; }

void SetFileSystemCallsForTesting(const FileSystemCalls* calls) { test_calls.store(calls); }

int myopen(const char* path, int flags, int permission, bool quiet) {
  int fd = Calls().open(path, flags, static_cast<mode_t>(permission));
  if (fd < 0 && !quiet) {
    // perror may change errno (its stream's first use), which the caller still reads.
    const int error = errno;
    std::perror(path);
    errno = error;
  }
  return fd;
}

ssize_t myread(int fd, void* buffer, std::size_t count) {
  ssize_t n;
  do {
    // Only a call interrupted by a signal (-1 with EINTR) is repeated; other errors and short
    // counts go back to the caller as they are.
    n = Calls().read(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t mywrite(int fd, const void* buffer, std::size_t count) {
  ssize_t n;
  do {
    n = Calls().write(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

off_t mylseek(int fd, off_t offset, int origin) {
  // The origin is passed through as the whence, which holds only because 0, 1 and 2 are SEEK_SET,
  // SEEK_CUR and SEEK_END.
  static_assert(SEEK_SET == 0 && SEEK_CUR == 1 && SEEK_END == 2);
  if (origin < 0 || origin > 2) {
    errno = EINVAL;
    return -1;
  }
  return Calls().lseek(fd, offset, origin);
}

int mytruncate(int fd, off_t length) { return Calls().ftruncate(fd, length); }

int myclose(int fd) { return Calls().close(fd); }

int myfsync(int fd) { return Calls().fsync(fd); }

int myrename(const char* from, const char* to) { return Calls().rename(from, to); }

int mylink(const char* existing, const char* name) { return Calls().link(existing, name); }

int myunlink(const char* path) { return Calls().unlink(path); }

int mycreate_new(const char* path, int permission, bool quiet) {
  bool exact = permission >= 0;
  // Bits above 0777 are dropped, so 04755 becomes 0755. A negative permission gives 0666 and no
  // fchmod, which leaves the mask applied: with mask 022 the file is 0644.
  mode_t bits = exact ? static_cast<mode_t>(permission & 0777) : kCreatePermission;
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = myopen(path, kFlags, static_cast<int>(bits), quiet);
  // The process's mask lowered the bits asked for; the file is new and ours, so set them.
  if (fd >= 0 && exact && ::fchmod(fd, bits) != 0) {
    // close and unlink may overwrite errno, so fchmod's reason is kept and restored. The file just
    // made is removed so that none is left with bits other than those asked for.
    int saved = errno;
    myclose(fd);
    myunlink(path);
    errno = saved;
    return -1;
  }
  return fd;
}

int myaccess(const char* path, int mode) { return ::access(path, mode); }

int mysync(int fd) { return 0; }

bool InTransaction() { return false; }

void transaction(int) {}

cmyio::~cmyio() {
  // Closes without going through ErrorHandling, so destroying an object records nothing.
  if (is_open()) myclose(descriptor_);
}

// An object holds one file at a time, and its name must fit the name's buffer.
bool cmyio::MayOpen(const char* path) const {
  // The name needs room for its NUL: a path of MAX_NAME-1 characters fits, and MAX_NAME characters
  // fail. Only the too-long case prints the ENAMETOOLONG line, while both cases record "Can't
  // open".
  if (is_open() || std::strlen(path) >= MAX_NAME) {
    if (!is_open()) {
      std::fprintf(stderr, "%s: %s\n", path, std::strerror(ENAMETOOLONG));
    }
    return ErrorHandling::Return(ErrorHandling::ERR_OPEN, "Can't open \"%s\"", path);
  }
  return true;
}

void cmyio::Adopt(const char* path) {
  // MayOpen has checked the length, so the copy is never cut. Each newly opened file starts at
  // position 0, and a caller that wants the end must seek FromEnd.
  std::snprintf(name_, sizeof name_, "%s", path);
  position_ = 0;
}

bool cmyio::open(const char* path, int mode, bool, bool, Links links) {
  // Checked before indexing kModeFlags, whose six entries cover only 0..5.
  if (mode < ReadOnly || mode > ReadWriteEmptied) {
    return ErrorHandling::Return(ErrorHandling::ERR_OPEN, "Invalid access mode (mode = 0x%02X)",
                                 static_cast<unsigned>(mode));
  }
  if (!MayOpen(path)) return false;
  // For example, ReadWrite with NoFollow gives O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW.
  // O_CLOEXEC is added for every mode.
  int flags = kModeFlags[mode] | O_CLOEXEC | (links == Links::NoFollow ? O_NOFOLLOW : 0);
  descriptor_ = myopen(path, flags, kCreatePermission);
  if (descriptor_ < 0) {
    // Any negative result is stored as -1, so is_open reports the object as closed.
    descriptor_ = -1;
    return ErrorHandling::Return(ErrorHandling::ERR_OPEN, "Can't open \"%s\"", path);
  }
  Adopt(path);
  return true;
}

bool cmyio::create(const char* path, int permission) {
  // Only PlainPermission (-1) and 0..0777 pass, so -2 or 01777 are refused before anything is
  // made.
  if (permission != PlainPermission && (permission < 0 || permission > 0777)) {
    return ErrorHandling::Return(ErrorHandling::ERR_OPEN, "Invalid permission (0%o) for \"%s\"",
                                 static_cast<unsigned>(permission), path);
  }
  if (!MayOpen(path)) return false;
  descriptor_ = mycreate_new(path, permission);
  if (descriptor_ < 0) {
    descriptor_ = -1;
    return ErrorHandling::Return(ErrorHandling::ERR_OPEN, "Can't create \"%s\"", path);
  }
  Adopt(path);
  return true;
}

// Every transfer starts at the object's own position, wherever the descriptor was left.
bool cmyio::SeekToPosition() {
  if (mylseek(descriptor_, position_, SEEK_SET) < 0) {
    return ErrorHandling::Return(ErrorHandling::ERR_SEEK, "Error seeking on \"%s\"", name_);
  }
  return true;
}

// A failed transfer records its own code; after a failed positioning, the seek's text follows.
bool cmyio::TransferFailed(ErrorHandling::ErrNo code, const char* verb, bool positioned) {
  // The caller may still read the system's reason.
  const int error = errno;
  // After a good seek the transfer error starts a fresh record; after a failed seek the seek's
  // record is kept and the verb's text is added to it.
  if (positioned) {
    ErrorHandling::Return(code, "Error %s on \"%s\"", verb, name_);
  } else {
    ErrorHandling::ReturnAddingContext(code, "Error %s on \"%s\"", verb, name_);
  }
  errno = error;
  return false;
}

// Shortens a transfer so that the position stays within 32 bits.
unsigned cmyio::RoomBefore(unsigned count) const {
  // For example, position 2147483600 with a count of 100 gives a room of 47, so 47 bytes move. At
  // the maximum the room is 0 and the transfer moves nothing.
  auto room = static_cast<std::uint32_t>(kMaxPosition - position_);
  return count < room ? count : room;
}

bool cmyio::read(void* buffer, unsigned& count) {
  bool positioned = SeekToPosition();
  // When the seek failed no read is issued, and -1 sends it down the failure path.
  ssize_t n = positioned ? myread(descriptor_, buffer, RoomBefore(count)) : -1;
  if (n < 0) {
    count = 0;
    return TransferFailed(ErrorHandling::ERR_READ, "reading", positioned);
  }
  count = static_cast<unsigned>(n);
  // RoomBefore guarantees that this addition stays within int32.
  position_ += static_cast<std::int32_t>(n);
  return true;
}

bool cmyio::read(void* buffer, const unsigned& count) {
  // The copy leaves the caller's const count untouched, and the number of bytes moved is dropped.
  unsigned n = count;
  return read(buffer, n);
}

bool cmyio::write(const void* buffer, unsigned& count) {
  bool positioned = SeekToPosition();
  ssize_t n = positioned ? mywrite(descriptor_, buffer, RoomBefore(count)) : -1;
  if (n < 0) {
    count = 0;
    return TransferFailed(ErrorHandling::ERR_WRITE, "writing", positioned);
  }
  count = static_cast<unsigned>(n);
  position_ += static_cast<std::int32_t>(n);
  return true;
}

bool cmyio::write(const void* buffer, const unsigned& count) {
  unsigned n = count;
  return write(buffer, n);
}

bool cmyio::lseek(std::int32_t& offset, int origin) {
  // Origin 3 gets past this check so that it fails below as a seek error; values below 0 or above
  // 3 are reported as an invalid operation.
  if (origin < FromStart || origin > 3) {
    return ErrorHandling::Return(ErrorHandling::ERR_SEEK,
                                 "Invalid lseek operation (from = 0x%02X)",
                                 static_cast<unsigned>(origin));
  }
  off_t target = offset;
  int whence = origin;
  // Counted from the object's position, not from the descriptor's offset, which read_at, write_at
  // or size may have moved. For example, position 100 with offset -30 gives a target of 70 from
  // the start.
  if (origin == FromCurrent) {
    target += position_;
    whence = SEEK_SET;
  }
  off_t result = origin == 3 ? -1 : mylseek(descriptor_, target, whence);
  // A result past INT32_MAX, such as FromEnd on a 3 GB file, fails and leaves both the position
  // and offset unchanged.
  if (result < 0 || result > kMaxPosition) {
    return ErrorHandling::Return(ErrorHandling::ERR_SEEK, "Error seeking on \"%s\"", name_);
  }
  position_ = static_cast<std::int32_t>(result);
  // For example, lseek of 0 FromEnd on a 500-byte file sets the position to 500 and gives 500
  // back.
  offset = position_;
  return true;
}

bool cmyio::lseek(const std::int32_t& offset, int origin) {
  std::int32_t moved = offset;
  return lseek(moved, origin);
}

bool cmyio::truncate(std::int32_t length) {
  // The position is not moved: a later write past the new end leaves zero bytes in the gap.
  if (mytruncate(descriptor_, length) < 0) {
    return ErrorHandling::Return(ErrorHandling::ERR_WRITE, "Error truncating \"%s\"", name_);
  }
  return true;
}

bool cmyio::flush_to_disk() {
  if (myfsync(descriptor_) != 0) {
    return ErrorHandling::Return(ErrorHandling::ERR_WRITE, "Error syncing \"%s\"", name_);
  }
  return true;
}

namespace {

// Offsets that the system's off_t holds.
constexpr std::uint64_t kMaxWideOffset = std::numeric_limits<off_t>::max();

}  // namespace

// Positions the descriptor at `offset`, then runs `step` (a read or a write of what is left)
// until `want` bytes moved or the file gave or took no more.
template <typename Step>
bool cmyio::TransferAt(std::uint64_t offset, unsigned& count, ErrorHandling::ErrNo code,
                       const char* verb, Step step) {
  unsigned want = count;
  count = 0;
  // An offset above off_t's range would turn negative when cast, so it is refused before the seek.
  // The seek error is recorded first, and TransferFailed then adds the verb to it.
  if (offset > kMaxWideOffset || mylseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    ErrorHandling::Return(ErrorHandling::ERR_SEEK, "Error seeking on \"%s\"", name_);
    return TransferFailed(code, verb, false);
  }
  while (count < want) {
    // Short transfers are retried with what is left. For example, when 1000 bytes are wanted and
    // the read gives 600 and then 0, the loop ends with count 600 and returns true.
    ssize_t n = step(count, want - count);
    // A failure after partial progress returns false with count still holding the bytes already
    // moved.
    if (n < 0) return TransferFailed(code, verb, true);
    if (n == 0) break;
    count += static_cast<unsigned>(n);
  }
  return true;
}

bool cmyio::read_at(std::uint64_t offset, void* buffer, unsigned& count) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  return TransferAt(offset, count, ErrorHandling::ERR_READ, "reading",
                    [&](unsigned done, unsigned left) {
                      // done offsets the buffer past what earlier rounds moved, and the
                      // descriptor's own offset has advanced with them.
                      return myread(descriptor_, bytes + done, left);
                    });
}

bool cmyio::write_at(std::uint64_t offset, const void* buffer, unsigned& count) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  return TransferAt(offset, count, ErrorHandling::ERR_WRITE, "writing",
                    [&](unsigned done, unsigned left) {
                      return mywrite(descriptor_, bytes + done, left);
                    });
}

bool cmyio::truncate64(std::uint64_t length) {
  // The same off_t range guard as TransferAt applies; truncate64 leaves the position alone, as
  // truncate does.
  if (length > kMaxWideOffset || mytruncate(descriptor_, static_cast<off_t>(length)) < 0) {
    return ErrorHandling::Return(ErrorHandling::ERR_WRITE, "Error truncating \"%s\"", name_);
  }
  return true;
}

bool cmyio::size(std::uint64_t& length) {
  // This moves only the descriptor; position_ stays, and the next read or write seeks back to it.
  off_t end = mylseek(descriptor_, 0, SEEK_END);
  if (end < 0) {
    return ErrorHandling::Return(ErrorHandling::ERR_SEEK, "Error seeking on \"%s\"", name_);
  }
  length = static_cast<std::uint64_t>(end);
  return true;
}

bool cmyio::close() {
  int result = myclose(descriptor_);
  bool ok = result == 0 ||
            ErrorHandling::Return(ErrorHandling::ERR_CLOSE, "Error closing file \"%s\"", name_);
  // Linux releases the descriptor even when close reports an error.
  descriptor_ = -1;
  // Clearing the name keeps no stale name for a later message.
  name_[0] = '\0';
  return ok;
}

bool cmyio::access(const char* path, int mode) { return myaccess(path, mode) == 0; }

bool cmyio::rename(const char* from, const char* to) {
  if (myrename(from, to) != 0) {
    return ErrorHandling::Return(ErrorHandling::ERR_WRITE, "Error renaming \"%s\" to \"%s\"",
                                 from, to);
  }
  return true;
}

bool cmyio::remove(const char* path) {
  // A missing file counts as removed; any other unlink failure is reported.
  if (myunlink(path) != 0 && errno != ENOENT) {
    return ErrorHandling::Return(ErrorHandling::ERR_WRITE, "Error removing \"%s\"", path);
  }
  return true;
}

bool cmyio::getline(char* buffer, unsigned& size) {
  // A size of 0 leaves no room even for the NUL.
  if (size == 0) {
    return ErrorHandling::Return(ErrorHandling::ERR_READ, "Error reading on \"%s\"", name_);
  }
  std::int32_t start = position_;
  // One byte is kept for the NUL: a buffer of 80 reads at most 79 bytes.
  unsigned count = size - 1;
  bool ok = read(buffer, count);
  // Terminated even on failure, when count is 0 and the text is empty.
  buffer[count] = '\0';
  size = count;
  if (!ok) return false;
  const void* feed = std::memchr(buffer, '\n', count);
  if (feed != nullptr) {
    // For example, with "abc\ndef" read, the feed is at index 3, so size becomes 4, the NUL goes
    // to index 4 and the position moves back to the start plus 4, where the next call begins at
    // "def". Without a feed, the position stays after every byte read.
    size = static_cast<unsigned>(static_cast<const char*>(feed) - buffer) + 1;
    buffer[size] = '\0';
    position_ = start + static_cast<std::int32_t>(size);
  }
  return true;
}
