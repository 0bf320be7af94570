// The audit download file writer fed with printer blocks: each input line is one block, its
// first byte the Z number and the rest the block's data. The file goes to /dev/null.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/audit_download.h"
#include "host/host_interface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string kName = "/dev/null";
  ZIndexEntry index[HostInterface::Z_INDEX_SIZE] = {};
  AuditFileWriter writer(index, kName);
  if (!writer.Create(1)) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  while (pos < input.size()) {
    size_t end = input.find('\n', pos);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    if (!writer.AddBlock(static_cast<unsigned char>(line[0]), line.substr(1))) return 0;
  }
  writer.Finish(std::string(300, 'a'));
  return 0;
}
