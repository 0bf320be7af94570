// Reads arbitrary bytes as the record of a pair commit (base/pair_commit.h), as a run that finds
// one beside an audit file does. What reads as a record must hold a known state and paths that are
// bare names of the record's folder or absolute, and writing it again must give the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/pair_commit.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckPath(const std::string& path) {
  Check(!path.empty());
  // Resolved against the folder "sub": either there or absolute.
  Check(path.front() == '/' ||
        (path.rfind("sub/", 0) == 0 && path.find('/', 4) == std::string::npos));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string record = "sub/audit.dat.commit";
  PairCommit::Entry entries[2];
  if (!PairCommit::Decode(bytes, record, entries)) return 0;
  for (const PairCommit::Entry& entry : entries) {
    CheckPath(entry.member.place);
    CheckPath(entry.member.target);
  }
  Check(PairCommit::Encode(record, entries) == bytes);
  return 0;
}
