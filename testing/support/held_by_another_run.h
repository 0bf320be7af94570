// A file that another run of a tool holds, as the tools hold their working files and the
// temporaries beside their outputs (an exclusive flock): for the tests of a run that finds its
// file taken.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace testsupport {

// Makes the file when it is missing and holds it for as long as the object lives.
class HeldByAnotherRun {
 public:
  explicit HeldByAnotherRun(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~HeldByAnotherRun() {
    if (fd_ >= 0) close(fd_);
  }
  HeldByAnotherRun(const HeldByAnotherRun&) = delete;
  HeldByAnotherRun& operator=(const HeldByAnotherRun&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace testsupport
