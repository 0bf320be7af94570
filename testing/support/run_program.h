// Runs a built program through the shell, as a user would, for the tools' end-to-end tests:
// its standard output is kept byte for byte, its standard error goes to "stderr.txt" in the
// working directory. A run may start with one of its standard streams closed instead, as a
// shell's `<&-`, `>&-` or `2>&-` starts it. RunOnTerminal runs it on a terminal of its own
// instead, both streams on it, so that they come in the order the program wrote them, as a user
// at a terminal sees them.
#pragma once

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

struct Outcome {
  std::string out;
  int status = -1;  // the exit status, -1 when the program did not exit normally
};

enum class Closed { kNone, kInput, kOutput, kError };

// What the shell adds to the command line for the streams of a run.
inline std::string Redirections(Closed closed) {
  switch (closed) {
    case Closed::kInput:
      return " 2>stderr.txt <&-";
    case Closed::kOutput:
      return " 2>stderr.txt >&-";
    case Closed::kError:
      return " 2>&-";
    case Closed::kNone:
      break;
  }
  return " 2>stderr.txt";
}

inline Outcome RunProgram(const std::string& program, const std::string& args,
                          Closed closed = Closed::kNone) {
  Outcome r;
  std::FILE* p = popen((program + " " + args + Redirections(closed)).c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The output is taken raw: no carriage return is added to a line feed. With `columns`, the
// terminal is that wide (and 24 lines high); without, it tells no size.
inline Outcome RunOnTerminal(const std::string& program, const std::string& args,
                             unsigned short columns = 0) {
  Outcome r;
  termios raw{};
  cfmakeraw(&raw);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  const std::string command = program + " " + args;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, &raw, columns > 0 ? &size : nullptr);
  if (pid < 0) return r;
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      r.out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // the terminal's last writer is gone
    }
  }
  close(master);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

// RunProgram with every file the program writes held to `bytes` (rounded down to the shell's
// 512-byte blocks), as a full folder would hold it: a write past that fails (EFBIG) instead of
// ending the program with SIGXFSZ.
inline Outcome RunProgramWithFileLimit(const std::string& program, const std::string& args,
                                       size_t bytes) {
  return RunProgram("trap '' XFSZ; ulimit -f " + std::to_string(bytes / 512) + "; exec " + program,
                    args);
}

inline std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
