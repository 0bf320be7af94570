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

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// `out` becomes the program's standard output (-1: a file of the working directory that has no
// name, so that no listing of the folder shows it); the caller keeps its own copy. A `file_limit`
// other than 0 holds every file the program writes to that many bytes, as a full disk would hold
// it: a write past it fails (EFBIG) instead of ending the program (SIGXFSZ).
inline pid_t StartProgram(const std::string& program, std::vector<std::string> args, int out = -1,
                          rlim_t file_limit = 0) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // As an interactive shell starts it, whatever the test runner ignores.
    for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(stop, SIG_DFL);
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

}  // namespace testsupport
