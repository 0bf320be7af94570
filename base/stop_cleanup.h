// Files that go when the process is stopped by a signal.
//
// A tool that leaves working files or a temporary beside its output calls Install once at its
// start. From then on SIGINT, SIGTERM and SIGHUP remove every file registered here and end the
// process with the signal's own status (the default action raised again), and SIGPIPE is
// ignored, so that a write to a closed pipe fails with EPIPE like any failed write instead of
// ending the process unseen. A signal that was ignored when the process started stays ignored
// (a run under nohup keeps running).
//
// Registering copies the path into fixed storage, so that the handler does nothing but unlink
// and raise, both async-signal-safe. A path is removed as it was given: a relative one from the
// working folder of the moment. Without Install, registering costs a copy and removes nothing.
// Single-threaded, like the tools.
#pragma once

namespace StopCleanup {

// Files that may be registered at once; a further registration is refused.
constexpr int kSlots = 16;
// Room of a path, NUL included; a longer path is refused.
constexpr int kPathRoom = 512;

void Install();

// The file named `path` is removed when a signal stops the process. The file need not exist
// yet: registering before creating leaves no moment in which a signal would forget it. Returns
// the slot, or -1 when the path is too long or every slot is taken.
int Register(const char* path);
// The slot's file is no longer removed; -1 does nothing.
void Unregister(int slot);

// A registration that ends with its owner.
class Registration {
 public:
  Registration() = default;
  explicit Registration(const char* path) { Set(path); }
  ~Registration() { Clear(); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  // Registers `path` in place of the file registered before.
  void Set(const char* path);
  void Clear();
  bool registered() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

}  // namespace StopCleanup
