// What the benchmarks do around their measurement: a folder of their own to work in, and the
// simulated printer started on a pseudo-terminal.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench/bench_tape.h"
#include "testing/simprinter/simprinter.h"

namespace bench {

// "<name>-bench-<pid>" under the system's temporary folder: made and entered when built; left
// (for "/") and removed, with what it holds, when destroyed.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              (name + "-bench-" + std::to_string(getpid()))) {
    std::filesystem::create_directory(path_);
    std::filesystem::current_path(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

 private:
  std::filesystem::path path_;
};

// Starts the printer on a pseudo-terminal; false when it cannot, after "<bench>: <why>" on the
// standard error.
inline bool StartPrinter(simprinter::SimPrinter& printer, const char* bench) {
  std::string error;
  if (printer.StartPty(&error)) return true;
  std::fprintf(stderr, "%s: %s\n", bench, error.c_str());
  return false;
}

// The printer's Zs 1 to `zs` done under a new key, each with its tape of `bytes` (Tape).
inline void ServeTapes(simprinter::SimPrinter& printer, unsigned zs, size_t bytes) {
  printer.Update([zs, bytes](simprinter::PrinterState& s) {
    s.zs.resize(zs);
    simprinter::UseNewKey(s.audit);
    for (unsigned z = 1; z <= zs; ++z) s.audit.tapes[z] = {"080105", Tape(z, bytes)};
  });
}

}  // namespace bench
