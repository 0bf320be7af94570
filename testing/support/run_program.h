// Runs a built program through the shell, as a user would, for the tools' end-to-end tests:
// its standard output is kept byte for byte, its standard error goes to "stderr.txt" in the
// working directory.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

struct Outcome {
  std::string out;
  int status = -1;  // the exit status, -1 when the program did not exit normally
};

inline Outcome RunProgram(const std::string& program, const std::string& args) {
  Outcome r;
  std::FILE* p = popen((program + " " + args + " 2>stderr.txt").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
