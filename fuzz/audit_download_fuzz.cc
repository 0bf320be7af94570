// The audit download file writer fed with printer blocks: each input line is one block, its
// first byte the Z number and the rest the block's data. Every input runs three times: plain, and
// with the checks of a proving download (the index check, digest) that refuses what fails them
// or only notes it. The file goes into a folder of the process's own, and is never committed:
// the temporary is removed each time.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/audit_download.h"
#include "host/host_interface.h"

namespace {

// Made at the first input, removed (empty) when the process ends.
struct Folder {
  Folder() {
    if (mkdtemp(path.data()) == nullptr) abort();
    file = path + "/audit.dat";
  }
  ~Folder() { rmdir(path.c_str()); }
  std::string path = "/tmp/audit-download-fuzz-XXXXXX";
  std::string file;
};

const std::string& FileName() {
  static const Folder folder;
  return folder.file;
}

void Feed(const std::string& input, AuditFileWriter::Proof proof) {
  ZIndexEntry index[HostInterface::Z_INDEX_SIZE] = {};
  AuditFileWriter writer(index, FileName(), proof);
  if (!writer.Create(1)) return;
  size_t pos = 0;
  while (pos < input.size()) {
    size_t end = input.find('\n', pos);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    if (!writer.AddBlock(static_cast<unsigned char>(line[0]), line.substr(1))) return;
  }
  writer.Finish(std::string(300, 'a'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  using Proof = AuditFileWriter::Proof;
  for (Proof proof : {Proof::kNone, Proof::kRefuse, Proof::kNote}) Feed(input, proof);
  return 0;
}
