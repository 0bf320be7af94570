// A name for a named lock that no other test, and no other test run on this machine, uses: it
// holds the process id and a counter. The shared-memory object behind it is removed when the
// object goes, since the locks themselves never remove their names.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "platform/shared_memory.h"

namespace testsupport {

class SharedName {
 public:
  explicit SharedName(const char* what) {
    static int counter = 0;
    name_ = std::string("ft-") + what + "-" + std::to_string(getpid()) + "-" +
            std::to_string(++counter);
  }
  ~SharedName() { shm_unlink(platform::SharedObjectName(name_.c_str()).c_str()); }
  SharedName(const SharedName&) = delete;
  SharedName& operator=(const SharedName&) = delete;

  const char* c_str() const { return name_.c_str(); }

 private:
  std::string name_;
};

}  // namespace testsupport
