// A status line (base/status_line.h) over a stream of memory, on a clock the test sets, for the
// tests of the line and of its trackers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/status_line.h"

namespace testsupport {

// The time the screen's line reads, in seconds, and how many times it was read.
inline double fake_now = 0;
inline int clock_reads = 0;
inline double FakeClock() {
  ++clock_reads;
  return fake_now;
}

// A line of `columns` over a stream of memory, or as wide as the terminal on `terminal_fd`; Take
// gives what was written since the last call.
class Screen {
 public:
  explicit Screen(unsigned columns = 80, int terminal_fd = -1) {
    fake_now = 0;
    out_ = open_memstream(&data_, &size_);
    line_ = new StatusLine::Line(out_, terminal_fd, columns, FakeClock);
  }
  ~Screen() {
    delete line_;
    std::fclose(out_);
    std::free(data_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  StatusLine::Line* line() { return line_; }
  std::string Take() {
    std::fflush(out_);
    std::string all(data_, size_);
    std::string fresh = all.substr(taken_);
    taken_ = all.size();
    return fresh;
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t taken_ = 0;
  std::FILE* out_;
  StatusLine::Line* line_;
};

}  // namespace testsupport
