// Files that go when the process is stopped by a signal.
//
// A tool that leaves working files or a temporary beside its output calls Install once at its
// start. From then on SIGINT, SIGTERM, SIGHUP and SIGQUIT remove every file registered here, clear
// the exclusive mode of the serial devices the process holds (platform/serial.h), and end the
// process with the signal's own status (the default action raised again). SIGPIPE and
// SIGXFSZ are ignored, so that a write to a closed pipe fails with EPIPE, and a write past the
// file-size limit (ulimit -f) with EFBIG, like any failed write, instead of ending the process
// unseen. A stop that was ignored when the process started stays ignored (a run under nohup
// keeps running).
//
// Registering copies the path into fixed storage, so that the handler does nothing but look,
// unlink and raise, all async-signal-safe. A path is removed as it was given: a relative one from
// the working folder of the moment. A file is registered with its descriptor and removed only
// while the path still names that very file, so that a name which another process has made anew
// since (after this one removed or renamed its own) is left alone. Without Install, registering
// costs a copy and removes nothing. Single-threaded, like the tools.
#pragma once

#include <limits.h>
#include <signal.h>

namespace StopCleanup {

// Files that may be registered at once; a further registration is refused.
constexpr int kSlots = 16;
// Room of a path, NUL included: as long as the system takes. A longer path is refused.
constexpr int kPathRoom = PATH_MAX;

void Install();

// The file open on `descriptor`, named `path`, is removed when a signal stops the process, while
// `path` still names it. Returns the slot, or -1 when the path is too long, every slot is taken
// or the descriptor cannot be looked at.
int Register(const char* path, int descriptor);
// The slot's file is no longer removed; -1 does nothing.
void Unregister(int slot);

// A registration that ends with its owner.
class Registration {
 public:
  Registration() = default;
  ~Registration() { Clear(); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  // Registers `path`, with the file open on `descriptor`, in place of the file registered
  // before.
  void Set(const char* path, int descriptor);
  void Clear();
  bool registered() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

// While one lives, the stops wait: a file made and registered under it is never left by a stop
// that came between the two steps. The signals that came meanwhile arrive when it ends.
class Deferral {
 public:
  Deferral();
  ~Deferral();
  Deferral(const Deferral&) = delete;
  Deferral& operator=(const Deferral&) = delete;

 private:
  sigset_t before_;
};

}  // namespace StopCleanup
