/*
 * Builds the recursive mutex inside the object (own_) or in a named shared-memory object, and
 * sends Enter, TryEnter and Leave through mutex_. mutex_ is set only when construction succeeded,
 * so after a failure every call refuses and Enter returns the stored error.
 */
#include "base/mutex.h"

#include <cerrno>

#include "base/error_handling.h"
#include "platform/locks.h"

namespace {

// Tells a named mutex from the other shared objects ("MUTX").
constexpr std::uint32_t kMutexKind = 0x5854554D;

// The initializer handed to SharedObjectOpen for the shared body; it differs from the unnamed case
// only in the last InitMutex flag.
int InitShared(void* body, void*) {
  return platform::InitMutex(static_cast<pthread_mutex_t*>(body), true, true);
}

}  // namespace

Mutex::Mutex(const char* name) {
  if (name == nullptr) {
    error_ = platform::InitMutex(&own_, true, false);
    if (error_ == 0) mutex_ = &own_;
    return;
  }
  error_ = platform::SharedObjectOpen(name, kMutexKind, sizeof(pthread_mutex_t), InitShared,
                                      nullptr, &shared_);
  if (error_ == 0) mutex_ = static_cast<pthread_mutex_t*>(shared_.body);
}

Mutex::~Mutex() {
  if (mutex_ == &own_) pthread_mutex_destroy(&own_);
  // A named mutex stays for the other processes: only our mapping goes.
  platform::SharedObjectClose(&shared_);
}

int Mutex::Enter() {
  if (mutex_ == nullptr) return error_ != 0 ? error_ : EINVAL;
  return platform::LockMutex(mutex_);
}

bool Mutex::TryEnter() { return mutex_ != nullptr && platform::TryLockMutex(mutex_) == 0; }

bool Mutex::Leave() { return mutex_ != nullptr && pthread_mutex_unlock(mutex_) == 0; }

void Mutex::Release() { ErrorHandling::Abort("Release no implementado en Win32"); }
