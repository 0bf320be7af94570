// Starts a built program without a shell, for the tests that stop it with a signal or hold its
// standard output: the program runs beside the test with the signals' default actions, its
// standard error goes to "stderr.txt" in the working directory, and the test waits for it when
// it is done with it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// `out` becomes the program's standard output (-1: a file of the working directory that has no
// name, so that no listing of the folder shows it); the caller keeps its own copy. A `file_limit`
// other than 0 holds every file the program writes to that many bytes, as a full disk would hold
// it: a write past it fails (EFBIG) instead of ending the program (SIGXFSZ). `in_child`, when
// given, runs in the child just before the program starts: it may set a limit of its own (with
// SIGXFSZ at its default), change the working folder or the user.
inline pid_t StartProgram(const std::string& program, std::vector<std::string> args, int out = -1,
                          rlim_t file_limit = 0, const std::function<void()>& in_child = nullptr) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // As an interactive shell starts it, whatever the test runner ignores.
    for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) signal(stop, SIG_DFL);
    if (file_limit != 0) {
      // An ignored signal stays ignored across exec.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = file_limit;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    const int target = out >= 0 ? out : open(".", O_TMPFILE | O_WRONLY, 0600);
    dup2(target, 1);
    const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    // The test's own descriptors stay the test's: a pipe end left open here would keep a closed
    // pipe from reading as closed.
    close_range(3, ~0u, 0);
    if (in_child) in_child();
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The program's wait status (as waitpid gives it), -1 when it cannot be waited for.
inline int WaitProgram(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid ? status : -1;
}

// Runs the program to its end with a standard output whose reader is gone (a pipe closed at its
// other end); its wait status, or -1 when it could not be started.
inline int RunWithUnreadOutput(const std::string& program, std::vector<std::string> args) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  close(ends[0]);
  const pid_t pid = StartProgram(program, std::move(args), ends[1]);
  close(ends[1]);
  return pid > 0 ? WaitProgram(pid) : -1;
}

// Waits until `done` holds, or the time is up; whether it held.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    poll(nullptr, 0, 2);
  }
  return true;
}

inline bool WaitForFile(const std::string& path) {
  return WaitUntil([&] { return std::filesystem::exists(path); });
}

// A pipe whose buffer is full before a program gets its write end: the program stops at its
// first write there (its standard output is flushed at the latest when it ends) and stays
// stopped, holding whatever it holds, until the test reads. Drain then reads everything, the
// filling too, until the last writer is gone.
class FullPipe {
 public:
  FullPipe() {
    if (pipe2(ends_, O_CLOEXEC) != 0) return;
    // The smallest buffer the system gives, filled without waiting, then writes wait again.
    fcntl(ends_[1], F_SETPIPE_SZ, 4096);
    const int flags = fcntl(ends_[1], F_GETFL);
    fcntl(ends_[1], F_SETFL, flags | O_NONBLOCK);
    const std::string filling(4096, '.');
    while (write(ends_[1], filling.data(), filling.size()) > 0) {
    }
    fcntl(ends_[1], F_SETFL, flags);
  }
  ~FullPipe() {
    CloseWriteEnd();
    if (ends_[0] >= 0) close(ends_[0]);
  }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;

  int write_end() const { return ends_[1]; }
  // The test's own copy goes once the program has its own.
  void CloseWriteEnd() {
    if (ends_[1] >= 0) close(ends_[1]);
    ends_[1] = -1;
  }
  std::string Drain() {
    CloseWriteEnd();
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(ends_[0], buffer, sizeof buffer)) != 0;) {
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
      if (n < 0 && errno != EINTR) break;
    }
    return got;
  }

 private:
  int ends_[2] = {-1, -1};
};

}  // namespace testsupport
