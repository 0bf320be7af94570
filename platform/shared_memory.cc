#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// The header before the body: the kind once the body is ready, 0 before. Its size keeps the body
// aligned for any lock.
constexpr std::size_t kHeaderSize = 64;

// A name removed by someone else between our two opens is created again; give up after that.
constexpr int kOpenTries = 3;

std::uint32_t* KindWord(void* mapping) { return static_cast<std::uint32_t*>(mapping); }

int LockExclusive(int fd) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Opens the name, creating it when missing; sets `created` when this call made it.
int OpenOrCreate(const std::string& name, bool* created) {
  for (int i = 0; i < kOpenTries; ++i) {
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd >= 0) {
      *created = false;
      return fd;
    }
    if (errno != ENOENT) return -1;
  }
  errno = ENOENT;
  return -1;
}

// Maps the open object and makes its body ready, under the exclusive lock.
int Attach(int fd, std::uint32_t kind, std::size_t body_size, SharedObjectInit init, void* arg,
           SharedObject* object) {
  if (int error = LockExclusive(fd); error != 0) return error;
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  if (st.st_uid != geteuid()) return EACCES;
  std::size_t size = kHeaderSize + body_size;
  if (st.st_size == 0) {
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) return errno;
  } else if (static_cast<std::size_t>(st.st_size) < size) {
    return EINVAL;
  }
  void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) return errno;
  void* body = static_cast<char*>(mapping) + kHeaderSize;
  std::uint32_t found = __atomic_load_n(KindWord(mapping), __ATOMIC_ACQUIRE);
  int error = 0;
  if (found == 0) {
    error = init(body, arg);
    if (error == 0) __atomic_store_n(KindWord(mapping), kind, __ATOMIC_RELEASE);
  } else if (found != kind) {
    error = EINVAL;
  }
  if (error != 0) {
    munmap(mapping, size);
    return error;
  }
  object->mapping = mapping;
  object->mapped_size = size;
  object->body = body;
  return 0;
}

}  // namespace

std::string SharedObjectName(const char* name) {
  std::string result = "/";
  for (const char* p = name; *p != '\0'; ++p) result += (*p == '/' || *p == '\\') ? '_' : *p;
  return result;
}

int SharedObjectOpen(const char* name, std::uint32_t kind, std::size_t body_size,
                     SharedObjectInit init, void* arg, SharedObject* object) {
  *object = SharedObject{};
  if (kind == 0) return EINVAL;
  bool created = false;
  int fd = OpenOrCreate(SharedObjectName(name), &created);
  if (fd < 0) return errno;
  int error = Attach(fd, kind, body_size, init, arg, object);
  // The mapping holds the open file, and the lock with it, past the close: unlock first.
  flock(fd, LOCK_UN);
  close(fd);
  if (error == 0) object->created = created;
  return error;
}

void SharedObjectClose(SharedObject* object) {
  if (object->mapping != nullptr) munmap(object->mapping, object->mapped_size);
  *object = SharedObject{};
}

}  // namespace platform
