#include "base/stop_cleanup.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "platform/serial.h"

namespace StopCleanup {

namespace {

struct Slot {
  volatile std::sig_atomic_t used;
  // The file the path must still name.
  dev_t device;
  ino_t inode;
  char path[kPathRoom];
};

// Read by the handler: only flags and bytes, no object that could be half made.
Slot slots[kSlots];

constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Signals whose default action would end the process where a failed call is wanted.
constexpr int kIgnored[] = {SIGPIPE, SIGXFSZ};

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStops) sigaddset(&set, s);
  return set;
}

bool StillNames(const Slot& slot) {
  struct stat st;
  return ::lstat(slot.path, &st) == 0 && st.st_dev == slot.device && st.st_ino == slot.inode;
}

extern "C" void OnStop(int signal_number) {
  for (const Slot& slot : slots) {
    if (slot.used && StillNames(slot)) ::unlink(slot.path);
  }
  // A port's exclusive mode would outlive the process on a pseudo-terminal.
  platform::SerialEndExclusiveUse();
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  ::sigaction(signal_number, &plain, nullptr);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &own, nullptr);
  ::raise(signal_number);
  _exit(128 + signal_number);  // not reached: the default action ends the process
}

int Claim(const char* path, const struct stat& identity) {
  const size_t length = std::strlen(path);
  if (length >= static_cast<size_t>(kPathRoom)) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (slots[i].used) continue;
    std::memcpy(slots[i].path, path, length + 1);
    slots[i].device = identity.st_dev;
    slots[i].inode = identity.st_ino;
    // The slot is whole before the handler may read it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slots[i].used = 1;
    return i;
  }
  return -1;
}

}  // namespace

void Install() {
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  // One stop at a time: a second signal waits until the first has cleaned up.
  stop.sa_mask = StopSet();
  for (int s : kStops) {
    struct sigaction was {};
    if (::sigaction(s, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &stop, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int s : kIgnored) ::sigaction(s, &ignore, nullptr);
}

int Register(const char* path, int descriptor) {
  struct stat st;
  if (::fstat(descriptor, &st) != 0) return -1;
  return Claim(path, st);
}

void Unregister(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  slots[slot].used = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void Registration::Set(const char* path, int descriptor) {
  Clear();
  slot_ = Register(path, descriptor);
}

void Registration::Clear() {
  Unregister(slot_);
  slot_ = -1;
}

Deferral::Deferral() {
  const sigset_t stops = StopSet();
  ::sigprocmask(SIG_BLOCK, &stops, &before_);
}

Deferral::~Deferral() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace StopCleanup
