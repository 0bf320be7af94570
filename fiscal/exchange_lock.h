// Who may touch a port record, and when.
//
// Each record has its own unit, its exclusion (exclusion.h, the semaphore of CheckAtomic and
// EndAtomic): an exchange, a fetch of the last answer, a rate search, a rate change and a close
// hold it, so that calls on one handler run one at a time, and calls on different handlers run
// side by side: a printer that does not answer holds its own handler and no other. With
// busy-waiting on, a call waits for a unit another thread holds, in idle slices; with it off,
// the calls that can fail with -3 fail at once, and the others (a close, a rate change) wait
// without slices.
//
// While a thread runs an exchange, a search or an open it is inside a call (InsideCall): the
// idle hook, the keep-alive callbacks and the message handler that run there may call the link,
// but nothing they call waits for a unit another thread holds (that thread may be waiting for
// this one): such a call fails at once (-3, -1), and a close is left to the thread that holds
// the unit, done as it lets the record go. A unit this very thread holds is never waited for
// either. So no two threads can wait for each other through the link.
//
// The table lock guards what says whether a record is open (opens, closes, the choice of a free
// record, the checks of every call) and the environment read of the first open. It is held only
// briefly, never while waiting for a unit, and never across an exchange; the message handler may
// run under it during an open. Abort and the setters take nothing.
//
// fork: a child process gets every unit and the table lock free, and every record closed (its
// descriptors closed in the child only), whatever the parent's other threads were doing.
#pragma once

namespace fiscal {

// Marks the calling thread as inside a call for as long as the object lives.
class InsideCall {
 public:
  InsideCall();
  ~InsideCall();
  InsideCall(const InsideCall&) = delete;
  InsideCall& operator=(const InsideCall&) = delete;

  // The calling thread is inside a call of the link.
  static bool Here();
};

// The process's table lock, held for the object's life. A thread that holds it takes it again
// at once.
class TableLock {
 public:
  TableLock();
  ~TableLock();
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

// How a call that changes a record holds its unit.
enum class Hold {
  kTaken,  // taken now: give it back with ReleaseRecord
  kOwn,    // this thread held it already (the call comes from inside its own exchange)
  kBusy,   // another thread holds it, and this call may not wait (see above)
};
// Takes the record's unit, created or not; h must be 0..29.
Hold HoldRecord(int h);
// Gives the record's unit back (EndAtomic's result), closing first the link whose close waits
// for the thread that holds it.
int ReleaseRecord(int h);

// Registers the handlers that keep a child process free to use the link; once, at the first
// open.
void PrepareForFork();

}  // namespace fiscal
