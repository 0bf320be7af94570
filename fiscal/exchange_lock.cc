#include "fiscal/exchange_lock.h"

#include <new>

#include "fiscal/exclusion.h"
#include "fiscal/port_table.h"

namespace fiscal {

namespace {

// The unit itself, from the first use on. Never destroyed, and made in storage of the library's
// own rather than on the heap: a call made while the process exits (CleanUp from an exit
// handler, a thread still at work) must still find it, and a library that is unloaded takes it
// away with itself.
Exclusion& Unit() {
  alignas(Exclusion) static unsigned char storage[sizeof(Exclusion)];
  static Exclusion* unit = [] {
    auto* e = new (storage) Exclusion;
    e->Create();
    return e;
  }();
  return *unit;
}

// How often this thread holds the lock: the nested takes of one thread count here.
thread_local int depth = 0;

}  // namespace

ExchangeLock::ExchangeLock() {
  // Counted only once held: an idle hook that runs while this thread waits for the lock must
  // wait for it too.
  if (depth == 0) Unit().Enter(true, BusyWaitingIsOn != 0);
  ++depth;
}

ExchangeLock::~ExchangeLock() {
  if (--depth == 0) Unit().Leave();
}

bool ExchangeLock::HeldHere() { return depth > 0; }

}  // namespace fiscal
