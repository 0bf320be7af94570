// Mutex: the library's lock, a recursive mutex that the thread holding it may enter again (each
// Enter needs its own Leave).
//
// Without a name the mutex is private to the process. With a name it is shared by every process
// of the same user that opens that name: it lives in a named shared-memory object (see
// platform/shared_memory.h), is created there once and opened by everyone after, and is never
// removed. A process that dies holding a named mutex does not lock the others out: the next Enter
// takes it over.
//
// The constructor reports nothing. A mutex that could not be made is never touched: Enter returns
// an error number, TryEnter and Leave false.
#pragma once

#include <pthread.h>

#include "platform/shared_memory.h"

class Mutex {
 public:
  // nullptr: an unnamed mutex. Not owned after construction.
  explicit Mutex(const char* name = nullptr);
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Waits without time-out until the calling thread owns the mutex; 0, else the error number.
  int Enter();
  // Takes the mutex only when it is free (or held by the calling thread) at once.
  bool TryEnter();
  // Gives back one ownership; false when the calling thread does not own the mutex.
  bool Leave();
  // Not available: ends the process through ErrorHandling::Abort.
  void Release();

  static void Init() {}

 private:
  pthread_mutex_t* mutex_ = nullptr;  // nullptr: could not be made
  int error_ = 0;                     // why it could not be made
  pthread_mutex_t own_{};             // the unnamed mutex
  platform::SharedObject shared_;     // the named one
};
