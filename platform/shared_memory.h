// Named objects in POSIX shared memory, for the locks that several processes share by name.
//
// The object of a name is the shared-memory object "/" + name, with every '/' and '\' of the name
// made '_' (the system allows no further slash). It starts with a header that tells what kind of
// object it holds and whether it is ready; the body follows, aligned for any lock.
//
// The first process to find the body not ready initialises it, under an exclusive flock on the
// object, so a body is initialised exactly once however many processes open the name at the same
// time, and one whose creator died half-way is initialised by the next opener. Objects are
// created with permission 0600 and are never unlinked: another process may open the name at any
// time. An object that belongs to another user, or that holds another kind, is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The shared-memory name of `name`.
std::string SharedObjectName(const char* name);

struct SharedObject {
  void* body = nullptr;  // nullptr: not mapped
  std::size_t mapped_size = 0;
  void* mapping = nullptr;
  bool created = false;  // this process created the name (O_EXCL)
};

// Initialises a fresh body; returns 0 or an errno value (the body then stays not ready).
using SharedObjectInit = int (*)(void* body, void* arg);

// Opens the object of `name`, creating it when missing, and maps it: `body_size` bytes of body
// after the header. `kind` is a non-zero word that tells one kind of object from another. The
// first opener that finds the body not ready calls `init`. Returns 0 or an errno value: EINVAL
// for another kind or a size that does not fit, EACCES for an object of another user.
int SharedObjectOpen(const char* name, std::uint32_t kind, std::size_t body_size,
                     SharedObjectInit init, void* arg, SharedObject* object);
// Unmaps the object; the name stays. Safe on an object that is not mapped.
void SharedObjectClose(SharedObject* object);

}  // namespace platform
