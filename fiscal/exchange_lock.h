// The process's exchange lock. The exchange's working buffers, every record's last answer and
// packet numbers, the port table and the process-wide settings belong to the whole process, so
// exchanges run one at a time whatever their handlers: two threads with a handler each cannot
// mix each other's commands and answers.
//
// Held for a whole exchange, a fetch of the last answer, an open, a close, a change of a
// setting. A thread that holds it takes it again at once: the idle hook and the keep-alive
// callbacks run inside an exchange and may call the link. Any other thread waits for it without
// a time limit, in idle slices while busy-waiting is on (platform/idle_hook.h).
//
// Order: a call that needs a record's exclusion takes the exclusion first and this lock after
// it, and a thread that holds this lock never waits for an exclusion (CheckAtomic fails at once
// then). So no two threads can wait for each other, and a call on a record that another thread
// holds gives -3 at once with busy-waiting off, as it always did. Abort takes no lock.
#pragma once

namespace fiscal {

class ExchangeLock {
 public:
  ExchangeLock();
  ~ExchangeLock();
  ExchangeLock(const ExchangeLock&) = delete;
  ExchangeLock& operator=(const ExchangeLock&) = delete;

  // The calling thread holds the lock.
  static bool HeldHere();
};

}  // namespace fiscal
