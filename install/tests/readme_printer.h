// What the README's runs need beyond its own lines: the simulated printer program with its control
// socket, so that a test can give it the fault or the tape a case needs between two runs of a
// tool; bash run in a folder of the test's, its output and messages as they came; and the rows of
// the README's tables, cell by cell.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/tests/readme_text.h"
#include "testing/support/run_program.h"
#include "testing/support/started_program.h"

namespace readme {

// simprinter-run of this build with `args`, on a pseudo-terminal of its own, taking control
// lines on a socket in `folder`.
class ControlledPrinter {
 public:
  ControlledPrinter(const std::filesystem::path& program, const std::filesystem::path& folder,
                    std::vector<std::string> args = {"--zs", "5"})
      : socket_((folder / "printer.ctl").string()) {
    const std::string printed = (folder / "printer.txt").string();
    const int out = open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    args.insert(args.end(), {"--control", socket_});
    pid_ = testsupport::StartProgram(program.string(), args, out);
    close(out);
    // It prints "pty <path>" once it serves, and listens from then on.
    testsupport::WaitUntil([&] {
      for (const std::string& line : Lines(testsupport::ReadAll(printed))) {
        if (line.rfind("pty ", 0) == 0) pty_ = line.substr(4);
      }
      return !pty_.empty() || waitpid(pid_, nullptr, WNOHANG) == pid_;
    });
  }
  ~ControlledPrinter() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    testsupport::WaitProgram(pid_);
  }
  ControlledPrinter(const ControlledPrinter&) = delete;
  ControlledPrinter& operator=(const ControlledPrinter&) = delete;

  const std::string& pty() const { return pty_; }

  // The printer's reply to one control line ("ok", or "error: ..."); "" when it did not answer.
  std::string Control(const std::string& line) const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    std::string reply;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string sent = line + "\n";
      if (write(fd, sent.data(), sent.size()) == static_cast<ssize_t>(sent.size())) {
        char buffer[4096];
        for (ssize_t n; reply.find('\n') == std::string::npos &&
                        (n = read(fd, buffer, sizeof buffer)) > 0;) {
          reply.append(buffer, static_cast<size_t>(n));
        }
      }
    }
    if (fd >= 0) close(fd);
    if (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return reply;
  }

 private:
  std::string socket_;
  std::string pty_;
  pid_t pid_ = -1;
};

struct BashRun {
  bool ended = false;  // false: still running when the guard's time was up
  int status = -1;
  std::string out;  // the standard output and error, as they came
};

// `script` in bash, from `folder`, its standard error on its standard output. It runs as a
// process group of its own, which ends with it whatever it left running.
inline BashRun Bash(const std::filesystem::path& folder, const std::string& script) {
  const std::filesystem::path file = folder / ".script.sh", out = folder / ".out.txt";
  std::ofstream(file) << script;
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = testsupport::StartProgram("/bin/bash", {file.string()}, fd, 0, [&folder] {
    setpgid(0, 0);
    dup2(1, 2);
    if (chdir(folder.c_str()) != 0) _exit(126);
  });
  close(fd);
  BashRun run;
  int status = 0;
  // Only a guard against a hang: a run takes seconds.
  run.ended = testsupport::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                     std::chrono::seconds(240));
  kill(-pid, SIGKILL);
  if (!run.ended) waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = testsupport::ReadAll(out.string());
  std::filesystem::remove(file);
  std::filesystem::remove(out);
  return run;
}

// The cells of a table's row ("| a | `b | c` |": "a", "`b | c`"), each without its blanks; none
// for a line that is no row. A '|' inside a code span belongs to the cell.
inline std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  if (line.rfind("| ", 0) != 0) return cells;
  std::string cell;
  bool code = false;
  for (size_t i = 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '`') code = !code;
    if (c == '|' && !code) {
      const size_t first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
      cell.clear();
      continue;
    }
    cell += c;
  }
  return cells;
}

// The code spans of a text, in order, without their backticks.
inline std::vector<std::string> CodeSpans(const std::string& text) {
  std::vector<std::string> spans;
  for (size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open + 1)) {
    const size_t close = text.find('`', open + 1);
    if (close == std::string::npos) break;
    spans.push_back(text.substr(open + 1, close - open - 1));
    open = close;
  }
  return spans;
}

}  // namespace readme
