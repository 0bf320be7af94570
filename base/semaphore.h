// Semaphore: a counting semaphore with a maximum count of MAX_COUNT.
//
// Without a name it is private to the process; with a name it is shared by every process of the
// same user that opens that name, like a named Mutex (base/mutex.h): the first to create it gives
// it its initial count, everyone after finds the count as it stands. It is a mutex, a condition
// variable on the monotonic clock and the count.
//
// A semaphore that cannot be made (an initial count over MAX_COUNT among the reasons) ends the
// process through ErrorHandling::Abort.
#pragma once

#include <pthread.h>

#include "platform/shared_memory.h"

class Semaphore {
 public:
  static constexpr unsigned MAX_COUNT = 10000;
  // The time-out of Wait that waits without limit.
  static constexpr unsigned INFINITE_WAIT = 0xFFFFFFFF;

  // nullptr: an unnamed semaphore.
  Semaphore(const char* name, unsigned initial_count);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Takes one unit, waiting for one at most `milliseconds` (INFINITE_WAIT: without limit; 0:
  // not at all). True when a unit was taken.
  bool Wait(unsigned milliseconds);
  // Gives back one unit; false, with the count kept, when it stands at MAX_COUNT.
  bool Signal();
  // The units free now.
  unsigned GetCount();

  static void Init() {}

  // What a semaphore is made of; in shared memory for a named one.
  struct State {
    pthread_mutex_t mutex;
    pthread_cond_t available;
    unsigned count;
  };

 private:
  State* state_ = nullptr;
  State own_{};
  platform::SharedObject shared_;
};
