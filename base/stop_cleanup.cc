#include "base/stop_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace StopCleanup {

namespace {

struct Slot {
  volatile std::sig_atomic_t used;
  char path[kPathRoom];
};

// Read by the handler: only flags and bytes, no object that could be half made.
Slot slots[kSlots];

constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnStop(int signal_number) {
  for (const Slot& slot : slots) {
    if (slot.used) ::unlink(slot.path);
  }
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

}  // namespace

void Install() {
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  // One stop at a time: a second signal waits until the first has cleaned up.
  for (int s : kStops) sigaddset(&stop.sa_mask, s);
  for (int s : kStops) {
    struct sigaction was {};
    if (::sigaction(s, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &stop, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

int Register(const char* path) {
  const size_t length = std::strlen(path);
  if (length >= static_cast<size_t>(kPathRoom)) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (slots[i].used) continue;
    std::memcpy(slots[i].path, path, length + 1);
    // The path is whole before the handler may read it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slots[i].used = 1;
    return i;
  }
  return -1;
}

void Unregister(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  slots[slot].used = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void Registration::Set(const char* path) {
  Clear();
  slot_ = Register(path);
}

void Registration::Clear() {
  Unregister(slot_);
  slot_ = -1;
}

}  // namespace StopCleanup
