// Reads arbitrary bytes as a settings file. Every entry read must come back through every typed
// getter; writing the map and opening what was written must give the same map again, and Write
// may refuse only a map that holds a CR (the one line-break character that a line can hold).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/config.h"
#include "fuzz/run_folder.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool HoldsCr(const Config::Sections& sections) {
  for (const auto& [name, entries] : sections) {
    if (name.find('\r') != std::string::npos) return true;
    for (const auto& [key, value] : entries) {
      if (key.find('\r') != std::string::npos || value.find('\r') != std::string::npos) return true;
    }
  }
  return false;
}

void ReadEveryWay(const Config& c) {
  for (const auto& [name, entries] : c.sections()) {
    Check(!name.empty());
    for (const auto& [key, value] : entries) {
      Check(!key.empty() && key[0] != ';' && !value.empty());
      Check(c.GetString(name, key, "") == value);
      for (unsigned size : {0u, 1u, 8u, 600u}) {
        char buffer[600];
        int length = c.GetString(name.c_str(), key.c_str(), nullptr, buffer, size);
        Check(length == static_cast<int>(value.size()));
        if (size > 0) Check(value.compare(0, size - 1, buffer) == 0);
      }
      (void)c.GetInt(name, key, 7);
      (void)c.GetBoolean(name, key, true);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in = fuzzing::RunFolder() + "/in.ini";
  const std::string out = fuzzing::RunFolder() + "/out.ini";
  std::ofstream(in, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  Config first;
  Check(first.Open(in));
  ReadEveryWay(first);

  std::remove(out.c_str());
  Config copy = first;
  Check(!copy.Open(out));  // missing: only the file name changes
  bool written = copy.Write();
  Check(written != HoldsCr(first.sections()));
  if (written) {
    Config again;
    Check(again.Open(out));
    Check(again.sections() == first.sections());
  }
  return 0;
}
