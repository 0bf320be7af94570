#include "fiscal/exchange_lock.h"

#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <new>

#include "fiscal/port_table.h"

namespace fiscal {

namespace {

// How deep the calling thread is inside calls of the link. Each thread's own: a thread that runs
// an exchange must not make another thread's calls fail instead of waiting their turn.
thread_local int inside_depth = 0;

// The lock itself, from the first use on. Never destroyed, and made in storage of the library's
// own rather than on the heap: a call made while the process exits (CleanUp from an exit
// handler, a thread still at work) must still find it, and a library that is unloaded takes it
// away with itself.
std::recursive_mutex& Table() {
  alignas(std::recursive_mutex) static unsigned char storage[sizeof(std::recursive_mutex)];
  static std::recursive_mutex* table = new (storage) std::recursive_mutex;
  return *table;
}

// fork: the parent's other threads do not exist in the child, so nothing they held may stay held
// there. Before the fork the forking thread takes every inner lock, so that none is caught half
// way; after it the parent gives them back and the child begins with free ones and closed links.
void BeforeFork() {
  Table().lock();
  for (PuertoFiscal& p : Puertos) p.Semaphore.LockForFork();
}

void AfterForkInParent() {
  for (PuertoFiscal& p : Puertos) p.Semaphore.UnlockAfterFork();
  Table().unlock();
}

// The child's copies of the parent's descriptors are closed (the parent's links go on: its own
// descriptors and the locks on its devices stay as they are), without touching the line settings
// that the parent's link still uses.
void ForgetLinkInChild(PuertoFiscal& p) {
  if (p.ComHandle.fd >= 0) {
    close(p.ComHandle.fd);
    p.ComHandle = platform::SerialLine{};
  } else if (p.InUse && p.IsTcp) {
    close(p.Handle);
  }
  p.InUse = 0;
  p.OwnerProcessId = 0;
  p.ClosePending = false;
  p.OneTry = false;
  p.AbortFlag.store(0);
}

void AfterForkInChild() {
  // The forking thread held the table lock across the fork; a recursive mutex cannot be given
  // back by a thread whose id the fork changed, so it begins anew.
  new (&Table()) std::recursive_mutex;
  for (PuertoFiscal& p : Puertos) {
    p.Semaphore.ResetInChild();
    ForgetLinkInChild(p);
  }
}

}  // namespace

InsideCall::InsideCall() { ++inside_depth; }
InsideCall::~InsideCall() { --inside_depth; }
bool InsideCall::Here() { return inside_depth > 0; }

TableLock::TableLock() { Table().lock(); }
TableLock::~TableLock() { Table().unlock(); }

Hold HoldRecord(int h) {
  Exclusion& unit = Puertos[h].Semaphore;
  if (unit.HeldHere()) return Hold::kOwn;
  // With busy-waiting off a busy unit is waited for all the same, without slices: what waits
  // here is a call that cannot fail for being busy.
  if (unit.Take(!InsideCall::Here(), BusyWaitingIsOn != 0) == 0) return Hold::kTaken;
  return Hold::kBusy;
}

int ReleaseRecord(int h) {
  PuertoFiscal& p = Puertos[h];
  if (p.Semaphore.HeldHere()) {
    TableLock lock;
    if (p.ClosePending) CloseRecord(h);
  }
  return p.Semaphore.Leave();
}

void PrepareForFork() {
  static const bool registered = [] {
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
    return true;
  }();
  (void)registered;
}

}  // namespace fiscal
